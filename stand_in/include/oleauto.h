// Stands in for <oleauto.h>: OLE Automation's length-prefixed BSTR strings
// and the VARIANT.
#pragma once

#include "windef.h"
#include "winerror.h"

// Declares the string and tagged value in which a property bag returns a device's name, with the
// calls that allocate, initialise and free them.
typedef OLECHAR* BSTR;
typedef uint16_t VARTYPE;

enum VARENUM : VARTYPE { VT_EMPTY = 0, VT_I4 = 3, VT_BSTR = 8 };

struct VARIANT {
    // Tells which union member is valid; check it before reading `bstrVal`.
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        LONG lVal;
        BSTR bstrVal;
        int64_t llVal;
    };
};

BSTR WINAPI SysAllocString(const OLECHAR* psz);
BSTR WINAPI SysAllocStringLen(const OLECHAR* strIn, UINT ui);
void WINAPI SysFreeString(BSTR bstrString);
UINT WINAPI SysStringLen(BSTR pbstr);

void WINAPI VariantInit(VARIANT* pvarg);
HRESULT WINAPI VariantClear(VARIANT* pvarg);
