// What the tests need to say the same thing on the host and on Windows: the
// host's OLECHAR is char16_t, Windows' is a 16-bit wchar_t; the host ends a
// line with LF, Windows' text-mode standard output with CR LF.
#pragma once

#include <windows.h>

#include <string>

#ifdef _WIN32
const bool kWindows = true;
#else
const bool kWindows = false;
#endif

inline const OLECHAR* Ole(const char16_t* text)
{
    return reinterpret_cast<const OLECHAR*>(text);
}

inline std::u16string FromOle(const OLECHAR* text)
{
    return std::u16string(reinterpret_cast<const char16_t*>(text));
}

// Expected output is written with "\n"; this is the line end the platform writes.
std::string OnThisPlatform(const std::string& text);

// The ANSI code page the listing converts to: 65001 (UTF-8) on the host; on
// Windows the system's, which Wine takes from the locale it starts in.
unsigned AnsiCodePage();

// CoGetApartmentType, which Windows has from Windows 7 on. Where the platform
// lacks it, every call counts as made inside an apartment.
HRESULT ApartmentType(APTTYPE* type, APTTYPEQUALIFIER* qualifier);
