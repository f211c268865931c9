#include "device_listing.h"

#include <iostream>

bool ListCaptureDevices()
{
    // The listing runs the same way whatever COM answers: without an
    // apartment the device enumerator simply cannot be created.
    CoInitialize(nullptr);

    bool complete = ListCategoryDevices(CLSID_VideoInputDeviceCategory);
    std::cout << "-------------------------------------------" << std::endl;
    complete = ListCategoryDevices(CLSID_AudioInputDeviceCategory) && complete;

    CoUninitialize();

    // A stream that failed has dropped lines: the listing is not what the
    // machine offers, and a script must not take it as such.
    return complete && !std::cout.fail() && !std::wcout.fail();
}
