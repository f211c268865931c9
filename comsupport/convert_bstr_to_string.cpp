// The COM support library's BSTR-to-ANSI conversion. MinGW-w64 declares it
// in <comutil.h> but ships no library that defines it, and the host has no
// COM support library at all, so both build this one; MSVC links its own.
#include <windows.h>
#include <comdef.h>

#include <new>

// _com_issue_error throws; it returns only where a program installed an
// error handler of its own, and then the conversion gives null.
namespace _com_util {

char* WINAPI ConvertBSTRToString(BSTR pSrc)
{
    if (pSrc == nullptr) {
        return nullptr;
    }
    const int size = WideCharToMultiByte(CP_ACP, 0, pSrc, -1, nullptr, 0, nullptr, nullptr);
    if (size == 0) {
        _com_issue_error(HRESULT_FROM_WIN32(GetLastError()));
        return nullptr;
    }
    char* converted = new (std::nothrow) char[static_cast<size_t>(size)];
    if (converted == nullptr) {
        _com_issue_error(E_OUTOFMEMORY);
        return nullptr;
    }
    if (WideCharToMultiByte(CP_ACP, 0, pSrc, -1, converted, size, nullptr, nullptr) == 0) {
        const HRESULT error = HRESULT_FROM_WIN32(GetLastError());
        delete[] converted;
        _com_issue_error(error);
        return nullptr;
    }
    return converted;
}

} // namespace _com_util
