// The COM support library's string conversion and error object, and the
// kernel's ANSI code-page conversion they are built on. The host's ANSI code
// page is UTF-8 (Windows' code page 65001).
#pragma once

#include "host_oleauto.h"

#define CP_ACP 0U
#define CP_UTF8 65001U

DWORD WINAPI GetLastError();
void WINAPI SetLastError(DWORD dwErrCode);

// A C function, as on Windows: tests can put a wrapper of their own around it.
extern "C" int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, const WCHAR* lpWideCharStr,
    int cchWideChar, char* lpMultiByteStr, int cbMultiByte, const char* lpDefaultChar, BOOL* lpUsedDefaultChar);

class _com_error {
public:
    explicit _com_error(HRESULT hr) noexcept : m_hresult(hr) {}
    HRESULT Error() const noexcept { return m_hresult; }

private:
    HRESULT m_hresult;
};

inline void WINAPI _com_issue_error(HRESULT hr)
{
    throw _com_error(hr);
}

namespace _com_util {
char* WINAPI ConvertBSTRToString(BSTR pSrc);
}
