// The thread's last error and WideCharToMultiByte for the ANSI code page,
// which on the host is UTF-8.
#include <windows.h>

#include "utf8.h"

namespace {

DWORD lastError = 0;

int Fail(DWORD error)
{
    lastError = error;
    return 0;
}

} // namespace

DWORD WINAPI GetLastError()
{
    return lastError;
}

void WINAPI SetLastError(DWORD dwErrCode)
{
    lastError = dwErrCode;
}

int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, const WCHAR* lpWideCharStr, int cchWideChar,
    char* lpMultiByteStr, int cbMultiByte, const char* lpDefaultChar, BOOL* lpUsedDefaultChar)
{
    if (CodePage != CP_ACP && CodePage != CP_UTF8) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if (dwFlags != 0) {
        return Fail(ERROR_INVALID_FLAGS);
    }
    // Code page 65001 takes neither a default character nor its flag.
    if (lpWideCharStr == nullptr || cchWideChar == 0 || cbMultiByte < 0 || lpDefaultChar != nullptr
        || lpUsedDefaultChar != nullptr || (cbMultiByte > 0 && lpMultiByteStr == nullptr)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    size_t length = 0;
    if (cchWideChar < 0) {
        while (lpWideCharStr[length] != 0) {
            ++length;
        }
        ++length;
    } else {
        length = static_cast<size_t>(cchWideChar);
    }
    const std::string encoded = EncodeUtf8(lpWideCharStr, length);
    if (encoded.size() > static_cast<size_t>(INT32_MAX)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    const int needed = static_cast<int>(encoded.size());
    if (cbMultiByte == 0) {
        return needed;
    }
    if (cbMultiByte < needed) {
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    // Like Windows, it writes a terminator only when the text it is given holds one.
    std::memcpy(lpMultiByteStr, encoded.data(), encoded.size()); // NOLINT(bugprone-not-null-terminated-result)
    return needed;
}
