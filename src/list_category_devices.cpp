#include "device_listing.h"

#include <iostream>
#include <string>

namespace {

// Reads the device's display name into `name`: its "Description", else its
// "FriendlyName". Returns whether `name` now holds text; a driver may store a
// number there, and that is no name.
bool ReadDisplayName(IPropertyBag* propertyBag, VARIANT* name)
{
    for (LPCOLESTR property : {OLESTR("Description"), OLESTR("FriendlyName")}) {
        if (SUCCEEDED(propertyBag->Read(property, name, nullptr))) {
            if (name->vt == VT_BSTR) {
                return true;
            }
            VariantClear(name);
        }
    }
    return false;
}

// Writes the name as one line of bytes in the ANSI code page, through the
// wide stream. Returns false when the name could not be converted: its line
// is lost.
bool WriteAnsiLine(BSTR name)
{
    try {
        // A null BSTR converts to null: an empty line.
        char* displayName = _com_util::ConvertBSTRToString(name);

        // Each byte widens to the wide character of the same value, so the
        // ANSI bytes reach standard output unchanged whatever code page the
        // run time would widen through. A control character could start a
        // forged line or drive the terminal: it is written as '?', as the
        // conversion writes what it cannot map.
        std::wstring line;
        for (const char* byte = displayName; byte != nullptr && *byte != '\0'; ++byte) {
            const unsigned char value = static_cast<unsigned char>(*byte);
            line += (value < 0x20 || value == 0x7F) ? L'?' : static_cast<wchar_t>(value);
        }
        std::wcout << line << std::endl;
        delete[] displayName;
    } catch (const _com_error&) {
        return false;
    }
    return true;
}

} // namespace

bool ListCategoryDevices(REFGUID category, HANDLE console)
{
    bool complete = true;
    ICreateDevEnum* deviceEnumerator = nullptr;
    IEnumMoniker* classEnumerator = nullptr;

    if (SUCCEEDED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
            reinterpret_cast<void**>(&deviceEnumerator)))) {
        // Only the class enumerator tells: it stays null when the category is empty.
        deviceEnumerator->CreateClassEnumerator(category, &classEnumerator, 0);
    }

    IMoniker* moniker = nullptr;
    while (classEnumerator != nullptr && classEnumerator->Next(1, &moniker, nullptr) == S_OK) {
        IPropertyBag* propertyBag = nullptr;
        if (SUCCEEDED(
                moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&propertyBag)))) {
            VARIANT name; // NOLINT(cppcoreguidelines-pro-type-member-init): VariantInit initialises it, as COM asks
            VariantInit(&name);
            if (ReadDisplayName(propertyBag, &name)) {
                // The console takes the text as the device reports it: nothing
                // to convert, nothing lost. A null BSTR is COM's empty string.
                const bool written = console != nullptr
                    ? WriteConsoleLine(console, name.bstrVal != nullptr ? name.bstrVal : OLESTR(""))
                    : WriteAnsiLine(name.bstrVal);
                complete = written && complete;
                VariantClear(&name);
            }
            propertyBag->Release();
        }
        moniker->Release();
    }

    if (classEnumerator != nullptr) {
        classEnumerator->Release();
    }
    if (deviceEnumerator != nullptr) {
        deviceEnumerator->Release();
    }
    return complete;
}
