// The console as Wine gives it to a Windows program whose standard output is
// a terminal: a terminal, and nothing else, is a console, and the text
// written to it reaches the terminal in UTF-8. A descriptor's handle is its
// number.
#include <io.h>
#include <windows.h>

#include "utf8.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The descriptor behind a handle, or -1.
int DescriptorOf(HANDLE handle)
{
    const intptr_t value = reinterpret_cast<intptr_t>(handle);
    return value >= 0 && value <= INT32_MAX ? static_cast<int>(value) : -1;
}

} // namespace

intptr_t _get_osfhandle(int fd)
{
    return fd >= 0 && ::fcntl(fd, F_GETFD) != -1 ? fd : -1;
}

BOOL WINAPI GetConsoleMode(HANDLE hConsoleHandle, DWORD* lpMode)
{
    const int descriptor = DescriptorOf(hConsoleHandle);
    if (descriptor < 0 || lpMode == nullptr || !::isatty(descriptor)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    // ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT, Windows' default.
    *lpMode = 0x3;
    return 1;
}

BOOL WINAPI WriteConsoleW(HANDLE hConsoleOutput, const void* lpBuffer, DWORD nNumberOfCharsToWrite,
    DWORD* lpNumberOfCharsWritten, LPVOID)
{
    if (lpNumberOfCharsWritten != nullptr) {
        *lpNumberOfCharsWritten = 0;
    }
    DWORD mode = 0;
    if (!GetConsoleMode(hConsoleOutput, &mode)) {
        return 0;
    }
    if (lpBuffer == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::string bytes = EncodeUtf8(static_cast<const WCHAR*>(lpBuffer), nNumberOfCharsToWrite);
    for (size_t at = 0; at < bytes.size();) {
        const ssize_t written = ::write(DescriptorOf(hConsoleOutput), bytes.data() + at, bytes.size() - at);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            // EIO: the terminal is gone.
            SetLastError(ERROR_INVALID_HANDLE);
            return 0;
        }
        at += static_cast<size_t>(written);
    }
    if (lpNumberOfCharsWritten != nullptr) {
        *lpNumberOfCharsWritten = nNumberOfCharsToWrite;
    }
    return 1;
}
