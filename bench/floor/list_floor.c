/* The floor the program is measured against: the same platform calls and the
 * same lines, in plain C, written straight to the standard output handle with
 * WriteFile. Whatever the program costs above this is its own. */
#define COBJMACROS
#include <windows.h>
#include <dshow.h>

static void WriteLine(HANDLE out, BSTR name)
{
    static const WCHAR empty[] = {0};
    const WCHAR* text = name != NULL ? name : empty;
    int size = WideCharToMultiByte(CP_ACP, 0, text, -1, NULL, 0, NULL, NULL);
    char* line;
    DWORD written;
    int i;
    if (size == 0) {
        return;
    }
    line = (char*)HeapAlloc(GetProcessHeap(), 0, (SIZE_T)size + 1);
    if (line == NULL) {
        return;
    }
    WideCharToMultiByte(CP_ACP, 0, text, -1, line, size, NULL, NULL);
    size = lstrlenA(line);
    for (i = 0; i < size; ++i) {
        unsigned char byte = (unsigned char)line[i];
        if (byte < 0x20 || byte == 0x7F) {
            line[i] = '?';
        }
    }
    line[size] = '\r';
    line[size + 1] = '\n';
    WriteFile(out, line, (DWORD)size + 2, &written, NULL);
    HeapFree(GetProcessHeap(), 0, line);
}

static void ListCategory(HANDLE out, REFCLSID category)
{
    ICreateDevEnum* devices = NULL;
    IEnumMoniker* monikers = NULL;
    IMoniker* moniker = NULL;
    if (SUCCEEDED(CoCreateInstance(&CLSID_SystemDeviceEnum, NULL, CLSCTX_INPROC_SERVER, &IID_ICreateDevEnum,
            (void**)&devices))) {
        ICreateDevEnum_CreateClassEnumerator(devices, category, &monikers, 0);
    }
    while (monikers != NULL && IEnumMoniker_Next(monikers, 1, &moniker, NULL) == S_OK) {
        IPropertyBag* bag = NULL;
        if (SUCCEEDED(IMoniker_BindToStorage(moniker, NULL, NULL, &IID_IPropertyBag, (void**)&bag))) {
            VARIANT name;
            HRESULT hr;
            VariantInit(&name);
            hr = IPropertyBag_Read(bag, L"Description", &name, NULL);
            if (FAILED(hr) || name.vt != VT_BSTR) {
                VariantClear(&name);
                hr = IPropertyBag_Read(bag, L"FriendlyName", &name, NULL);
            }
            if (SUCCEEDED(hr) && name.vt == VT_BSTR) {
                WriteLine(out, name.bstrVal);
            }
            VariantClear(&name);
            IPropertyBag_Release(bag);
        }
        IMoniker_Release(moniker);
    }
    if (monikers != NULL) {
        IEnumMoniker_Release(monikers);
    }
    if (devices != NULL) {
        ICreateDevEnum_Release(devices);
    }
}

int main(void)
{
    static const char separator[] = "-------------------------------------------\r\n";
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD written;
    CoInitialize(NULL);
    ListCategory(out, &CLSID_VideoInputDeviceCategory);
    WriteFile(out, separator, sizeof separator - 1, &written, NULL);
    ListCategory(out, &CLSID_AudioInputDeviceCategory);
    CoUninitialize();
    return 0;
}
