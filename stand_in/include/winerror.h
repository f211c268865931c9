// Stands in for <winerror.h>: the result and error codes the program and its
// stand-in meet.
#pragma once

#include "windef.h"

// Gives the codes and tests by which callers tell success from failure: the sign bit alone
// decides, so S_FALSE counts as success and a caller that needs S_OK must compare with it.
#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)

#define S_OK static_cast<HRESULT>(0)
#define S_FALSE static_cast<HRESULT>(1)
#define E_NOTIMPL static_cast<HRESULT>(0x80004001)
#define E_NOINTERFACE static_cast<HRESULT>(0x80004002)
#define E_POINTER static_cast<HRESULT>(0x80004003)
#define E_FAIL static_cast<HRESULT>(0x80004005)
#define E_OUTOFMEMORY static_cast<HRESULT>(0x8007000E)
#define E_INVALIDARG static_cast<HRESULT>(0x80070057)
#define CLASS_E_NOAGGREGATION static_cast<HRESULT>(0x80040110)
#define REGDB_E_CLASSNOTREG static_cast<HRESULT>(0x80040154)
#define CO_E_NOTINITIALIZED static_cast<HRESULT>(0x800401F0)

#define ERROR_INVALID_HANDLE 6UL
#define ERROR_INVALID_PARAMETER 87UL
#define ERROR_INSUFFICIENT_BUFFER 122UL
#define ERROR_INVALID_FLAGS 1004UL
#define ERROR_NO_UNICODE_TRANSLATION 1113UL

inline HRESULT HRESULT_FROM_WIN32(unsigned long code)
{
    // Zero and values that are already negative as an HRESULT pass unchanged. Others keep their
    // low 16 bits under 0x8007: 87 is 0x57 and becomes 0x80070057, the same value as E_INVALIDARG.
    return static_cast<HRESULT>(code) <= 0 ? static_cast<HRESULT>(code)
                                           : static_cast<HRESULT>((code & 0x0000FFFFUL) | 0x80070000UL);
}
