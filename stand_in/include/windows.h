// Stands in for <windows.h>: the kernel's last error, its conversion to the
// ANSI code page and its console output, and, as on Windows, COM and OLE
// Automation. The host's ANSI code page is UTF-8 (Windows' code page 65001).
#pragma once

#include "windef.h"
#include "winerror.h"
#include "objbase.h"
#include "oleauto.h"

#define CP_ACP 0U
#define CP_UTF8 65001U

#define INVALID_HANDLE_VALUE reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1))

DWORD WINAPI GetLastError();
void WINAPI SetLastError(DWORD dwErrCode);

// A C function, as on Windows: tests can put a wrapper of their own around it.
extern "C" int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, const WCHAR* lpWideCharStr, int cchWideChar,
    char* lpMultiByteStr, int cbMultiByte, const char* lpDefaultChar, BOOL* lpUsedDefaultChar);

// A terminal is the host's console, as Wine makes it a Windows program's: its
// mode can be read, and text written to it reaches the terminal as UTF-8.
// WriteConsoleW is a C function too, for the same reason.
BOOL WINAPI GetConsoleMode(HANDLE hConsoleHandle, DWORD* lpMode);
extern "C" BOOL WINAPI WriteConsoleW(HANDLE hConsoleOutput, const void* lpBuffer, DWORD nNumberOfCharsToWrite,
    DWORD* lpNumberOfCharsWritten, LPVOID lpReserved);
