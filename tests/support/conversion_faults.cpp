/*
 * Makes one chosen WideCharToMultiByte call fail. InjectConversionFailure arms two shared
 * variables, which the wrapper checks on each call.
 */
#include "conversion_faults.h"

namespace {

// Zero means that nothing is armed, so injecting error 0 fails no call.
DWORD injectedError = 0;
unsigned callsBeforeError = 0;

} // namespace

void InjectConversionFailure(DWORD lastErrorCode, unsigned callsFirst)
{
    injectedError = lastErrorCode;
    callsBeforeError = callsFirst;
}

bool ConversionFailurePending()
{
    return injectedError != 0;
}

extern "C" int WINAPI __real_WideCharToMultiByte(UINT CodePage, DWORD dwFlags, const WCHAR* lpWideCharStr,
    int cchWideChar, char* lpMultiByteStr, int cbMultiByte, const char* lpDefaultChar, BOOL* lpUsedDefaultChar);

// Every call that the rest of a test program makes arrives here first.
extern "C" int WINAPI __wrap_WideCharToMultiByte(UINT CodePage, DWORD dwFlags, const WCHAR* lpWideCharStr,
    int cchWideChar, char* lpMultiByteStr, int cbMultiByte, const char* lpDefaultChar, BOOL* lpUsedDefaultChar)
{
    if (injectedError != 0) {
        // With callsFirst at 2, two calls pass through and the third fails.
        if (callsBeforeError == 0) {
            SetLastError(injectedError);
            // Disarmed before returning, so one injection fails one call.
            injectedError = 0;
            return 0;
        }
        --callsBeforeError;
    }
    return __real_WideCharToMultiByte(CodePage, dwFlags, lpWideCharStr, cchWideChar, lpMultiByteStr, cbMultiByte,
        lpDefaultChar, lpUsedDefaultChar);
}
