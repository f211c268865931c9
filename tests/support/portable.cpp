#include "portable.h"

#ifdef _WIN32
// The two COM interfaces the scripted objects answer for besides their own,
// defined here as the program defines its identifiers: MinGW-w64's GUID
// library holds them in one member with IID_IPropertyBag, which the program
// defines too.
extern "C" const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
extern "C" const IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
#endif

std::string OnThisPlatform(const std::string& text)
{
#ifdef _WIN32
    std::string windows;
    for (const char c : text) {
        windows += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    return windows;
#else
    return text;
#endif
}

unsigned AnsiCodePage()
{
#ifdef _WIN32
    return GetACP();
#else
    return CP_UTF8;
#endif
}

HRESULT ApartmentType(APTTYPE* type, APTTYPEQUALIFIER* qualifier)
{
#ifdef _WIN32
    // The program is built for Windows XP, whose headers do not declare it.
    using Function = HRESULT(WINAPI*)(APTTYPE*, APTTYPEQUALIFIER*);
    static const Function function = reinterpret_cast<Function>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ole32.dll"), "CoGetApartmentType")));
    if (function == nullptr) {
        *type = APTTYPE_MAINSTA;
        *qualifier = APTTYPEQUALIFIER_NONE;
        return S_OK;
    }
    return function(type, qualifier);
#else
    return CoGetApartmentType(type, qualifier);
#endif
}
