#include "device_listing.h"

#include <iostream>
#include <string>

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

    if (classEnumerator != nullptr) {
        IMoniker* moniker = nullptr;
        while (classEnumerator->Next(1, &moniker, nullptr) == S_OK) {
            IPropertyBag* propertyBag = nullptr;
            if (SUCCEEDED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag,
                    reinterpret_cast<void**>(&propertyBag)))) {
                VARIANT name;
                VariantInit(&name);
                bool haveName = false;
                for (LPCOLESTR property : {OLESTR("Description"), OLESTR("FriendlyName")}) {
                    if (SUCCEEDED(propertyBag->Read(property, &name, nullptr))) {
                        if (name.vt == VT_BSTR) {
                            haveName = true;
                            break;
                        }
                        // A driver may store a number here; that is no name.
                        VariantClear(&name);
                    }
                }

                if (haveName && console != nullptr) {
                    // The console takes the text as the device reports it: nothing
                    // to convert, nothing lost. A null BSTR is COM's empty string.
                    complete = WriteConsoleLine(console, name.bstrVal != nullptr ? name.bstrVal : OLESTR("")) && complete;
                    VariantClear(&name);
                } else if (haveName) {
                    try {
                        // A null BSTR converts to null: an empty line.
                        char* displayName = _com_util::ConvertBSTRToString(name.bstrVal);

                        // Each byte widens to the wide character of the same value, so
                        // the ANSI bytes reach standard output unchanged whatever code
                        // page the run time would widen through. A control character
                        // could start a forged line or drive the terminal: it is
                        // written as '?', as the conversion writes what it cannot map.
                        std::wstring line;
                        for (const char* byte = displayName; byte != nullptr && *byte != '\0'; ++byte) {
                            const unsigned char value = static_cast<unsigned char>(*byte);
                            line += (value < 0x20 || value == 0x7F) ? L'?' : static_cast<wchar_t>(value);
                        }
                        std::wcout << line << std::endl;
                        delete[] displayName;
                    } catch (const _com_error&) {
                        // This device's line is lost; the others are still listed.
                        complete = false;
                    }
                    VariantClear(&name);
                }
                propertyBag->Release();
            }
            moniker->Release();
        }
    }

    if (classEnumerator != nullptr) {
        classEnumerator->Release();
    }
    if (deviceEnumerator != nullptr) {
        deviceEnumerator->Release();
    }
    return complete;
}
