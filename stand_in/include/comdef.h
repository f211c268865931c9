// Stands in for <comdef.h>: the COM support library's error object and its
// BSTR-to-ANSI conversion, which comsupport/ defines.
#pragma once

#include "oleauto.h"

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
