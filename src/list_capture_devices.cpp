#include "device_listing.h"

#include <io.h>

#include <iostream>
#include <string>

bool ListCaptureDevices()
{
    // A console shows the names as the devices give them; a pipe, a file or
    // any other handle gets the ANSI bytes that scripts have always read.
    // _isatty would take NUL and serial ports for consoles too.
    HANDLE output = reinterpret_cast<HANDLE>(_get_osfhandle(1));
    DWORD mode = 0;
    HANDLE console = GetConsoleMode(output, &mode) ? output : nullptr;

    // The listing runs the same way whatever COM answers: without an
    // apartment the device enumerator simply cannot be created.
    CoInitialize(nullptr);

    bool complete = ListCategoryDevices(CLSID_VideoInputDeviceCategory, console);
    const char separator[] = "-------------------------------------------";
    if (console != nullptr) {
        const std::basic_string<OLECHAR> line(separator, separator + sizeof separator - 1);
        complete = WriteConsoleLine(console, line.c_str()) && complete;
    } else {
        std::cout << separator << std::endl;
    }
    complete = ListCategoryDevices(CLSID_AudioInputDeviceCategory, console) && complete;

    CoUninitialize();

    // A stream that failed has dropped lines: the listing is not what the
    // machine offers, and a script must not take it as such.
    return complete && !std::cout.fail() && !std::wcout.fail();
}
