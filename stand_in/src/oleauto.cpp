// BSTR and VARIANT. A BSTR points just past a 32-bit byte count and is
// followed by a terminating NUL that the count leaves out, as on Windows.
#include <oleauto.h>

#include <cstdlib>

namespace {

const size_t kPrefixBytes = sizeof(uint32_t);

char* PrefixOf(BSTR text)
{
    return reinterpret_cast<char*>(text) - kPrefixBytes;
}

} // namespace

BSTR WINAPI SysAllocStringLen(const OLECHAR* strIn, UINT ui)
{
    const size_t bytes = static_cast<size_t>(ui) * sizeof(OLECHAR);
    // Prefix, text and terminator together must fit in 32 bits, which also keeps the byte count
    // within its uint32_t prefix.
    if (bytes > UINT32_MAX - kPrefixBytes - sizeof(OLECHAR)) {
        return nullptr;
    }
    char* block = static_cast<char*>(std::malloc(kPrefixBytes + bytes + sizeof(OLECHAR)));
    if (block == nullptr) {
        return nullptr;
    }
    const uint32_t byteCount = static_cast<uint32_t>(bytes);
    // For "Camera" the prefix holds 12, and the block is 4 + 12 + 2 = 18 bytes.
    std::memcpy(block, &byteCount, kPrefixBytes);
    BSTR text = reinterpret_cast<BSTR>(block + kPrefixBytes);
    // A null source gives a string of ui zero units. Otherwise exactly ui units are copied, so
    // NULs inside the text are kept.
    if (strIn != nullptr) {
        std::memcpy(text, strIn, bytes);
    } else {
        std::memset(text, 0, bytes);
    }
    text[ui] = 0;
    return text;
}

BSTR WINAPI SysAllocString(const OLECHAR* psz)
{
    if (psz == nullptr) {
        return nullptr;
    }
    UINT length = 0;
    while (psz[length] != 0) {
        ++length;
    }
    return SysAllocStringLen(psz, length);
}

void WINAPI SysFreeString(BSTR bstrString)
{
    if (bstrString != nullptr) {
        // malloc returned the address of the prefix, so that is what free must get, not the BSTR
        // itself.
        std::free(PrefixOf(bstrString));
    }
}

UINT WINAPI SysStringLen(BSTR pbstr)
{
    if (pbstr == nullptr) {
        return 0;
    }
    uint32_t byteCount = 0;
    std::memcpy(&byteCount, PrefixOf(pbstr), kPrefixBytes);
    // The length comes from the prefix, not from a search for NUL, so "Camera\0tail" made with
    // length 11 reports 11.
    return byteCount / sizeof(OLECHAR);
}

void WINAPI VariantInit(VARIANT* pvarg)
{
    pvarg->vt = VT_EMPTY;
}

HRESULT WINAPI VariantClear(VARIANT* pvarg)
{
    if (pvarg->vt == VT_BSTR) {
        SysFreeString(pvarg->bstrVal);
    }
    // With the type now VT_EMPTY, a second VariantClear does not free the string again.
    pvarg->vt = VT_EMPTY;
    return S_OK;
}
