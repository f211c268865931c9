// Stands in for <windef.h>: the base types of the Windows API, as the program
// uses them. Sizes are fixed: on Linux `long` is 64 bits, but every Windows
// integer below has the width it has on Windows.
#pragma once

#include <cstdint>
#include <cstring>

typedef int32_t HRESULT;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef uint32_t DWORD;
typedef uint16_t WORD;
typedef uint8_t BYTE;
typedef unsigned int UINT;
typedef int BOOL;
typedef void* LPVOID;
typedef void* HANDLE;

// 16-bit UTF-16 code units, as on Windows (wchar_t is 32 bits on Linux).
typedef char16_t WCHAR;
typedef char16_t OLECHAR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;
#define OLESTR(text) u##text

// On 32-bit Windows these are __stdcall; the host has one calling convention.
#define STDMETHODCALLTYPE
#define WINAPI

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16, "a GUID is 16 bytes");

typedef GUID IID;
typedef GUID CLSID;
typedef const GUID& REFGUID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;

inline bool IsEqualGUID(REFGUID left, REFGUID right)
{
    return std::memcmp(&left, &right, sizeof(GUID)) == 0;
}

inline bool operator==(REFGUID left, REFGUID right)
{
    return IsEqualGUID(left, right);
}
inline bool operator!=(REFGUID left, REFGUID right)
{
    return !IsEqualGUID(left, right);
}
