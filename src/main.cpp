#include "device_listing.h"

// Arguments are ignored: the listing is the same however it is started.
int main()
{
    return ListCaptureDevices() ? 0 : 1;
}
