/* The floor the program is measured against: the same platform calls and the
 * same lines, in plain C, written straight to the standard output handle:
 * with one WriteConsoleW a line on a console, with one WriteFile elsewhere.
 * Whatever the program costs above this is its own. */
#define COBJMACROS
#include <windows.h>
#include <dshow.h>

/* Lists the video input devices, a separator and the audio input devices. main asks once whether
   standard output is a console and passes the answer down. ListCategory goes from the device
   enumerator to monikers to property bags and gives each name it finds to WriteLine, which picks
   the UTF-16 or the ANSI writer. Both writers build the line with its CR LF in a heap buffer, so
   that it leaves in a single call. */
static BOOL IsControl(WCHAR unit)
{
    return unit < 0x20 || (unit >= 0x7F && unit <= 0x9F) || (unit >= 0x202A && unit <= 0x202E)
        || (unit >= 0x2066 && unit <= 0x2069);
}

static BOOL IsSurrogate(WCHAR unit)
{
    return unit >= 0xD800 && unit <= 0xDFFF;
}

static void WriteConsoleLine(HANDLE out, const WCHAR* text)
{
    int length = lstrlenW(text);
    /* The two extra units hold CR and LF. No terminator is needed, since WriteConsoleW is given a
       count. */
    WCHAR* line = (WCHAR*)HeapAlloc(GetProcessHeap(), 0, ((SIZE_T)length + 2) * sizeof(WCHAR));
    DWORD written;
    int i;
    if (line == NULL) {
        return;
    }
    for (i = 0; i < length; ++i) {
        WCHAR unit = text[i];
        /* A valid pair is copied whole and the index steps over its low half: D83D DE00 at 0 fills
           line[0] and line[1], and the loop goes on at 2. */
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            line[i] = unit;
            line[i + 1] = text[i + 1];
            ++i;
        } else {
            /* One unit replaces one unit, so the line keeps the length the buffer was sized for. */
            line[i] = IsControl(unit) || IsSurrogate(unit) ? L'?' : unit;
        }
    }
    line[length] = L'\r';
    line[length + 1] = L'\n';
    WriteConsoleW(out, line, (DWORD)length + 2, &written, NULL);
    HeapFree(GetProcessHeap(), 0, line);
}

static void WriteAnsiLine(HANDLE out, const WCHAR* text)
{
    /* With -1 the size counts the terminator: "AB" gives 3, the buffer gets 4 bytes, and CR takes
       the terminator's place with LF after it. */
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
        /* Bytes from 0x80 up pass unchanged, because in an ANSI code page they can be letters or
           parts of a multi-byte character. */
        if (byte < 0x20 || byte == 0x7F) {
            line[i] = '?';
        }
    }
    line[size] = '\r';
    line[size + 1] = '\n';
    WriteFile(out, line, (DWORD)size + 2, &written, NULL);
    HeapFree(GetProcessHeap(), 0, line);
}

static void WriteLine(HANDLE out, BOOL console, BSTR name)
{
    static const WCHAR empty[] = {0};
    const WCHAR* text = name != NULL ? name : empty;
    if (console) {
        WriteConsoleLine(out, text);
    } else {
        WriteAnsiLine(out, text);
    }
}

static void ListCategory(HANDLE out, BOOL console, REFCLSID category)
{
    ICreateDevEnum* devices = NULL;
    IEnumMoniker* monikers = NULL;
    IMoniker* moniker = NULL;
    if (SUCCEEDED(CoCreateInstance(&CLSID_SystemDeviceEnum, NULL, CLSCTX_INPROC_SERVER, &IID_ICreateDevEnum,
            (void**)&devices))) {
        /* An empty category still gives a success code but no enumerator, so the loop tests the
           pointer and not the result. */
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
                /* Releases whatever a value that is not a string holds before the variant is used
                   for the second read. */
                VariantClear(&name);
                hr = IPropertyBag_Read(bag, L"FriendlyName", &name, NULL);
            }
            if (SUCCEEDED(hr) && name.vt == VT_BSTR) {
                WriteLine(out, console, name.bstrVal);
            }
            /* Frees the name's string, so it has to come after WriteLine. */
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
    static const WCHAR separator[] = L"-------------------------------------------";
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode;
    /* GetConsoleMode fails for a file or a pipe, which selects the ANSI path. */
    BOOL console = GetConsoleMode(out, &mode);
    CoInitialize(NULL);
    ListCategory(out, console, &CLSID_VideoInputDeviceCategory);
    if (console) {
        WriteConsoleLine(out, separator);
    } else {
        WriteAnsiLine(out, separator);
    }
    ListCategory(out, console, &CLSID_AudioInputDeviceCategory);
    CoUninitialize();
    return 0;
}
