// Stands in for <windows.h>: the kernel's last error and its conversion to the
// ANSI code page, and, as on Windows, COM and OLE Automation. The host's ANSI code page is UTF-8 (Windows' code page 65001).
#pragma once

#include "windef.h"
#include "winerror.h"
#include "objbase.h"
#include "oleauto.h"

#define CP_ACP 0U
#define CP_UTF8 65001U

DWORD WINAPI GetLastError();
void WINAPI SetLastError(DWORD dwErrCode);

// A C function, as on Windows: tests can put a wrapper of their own around it.
extern "C" int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, const WCHAR* lpWideCharStr,
    int cchWideChar, char* lpMultiByteStr, int cbMultiByte, const char* lpDefaultChar, BOOL* lpUsedDefaultChar);
