#include "device_listing.h"

#include <cstdio>

// Arguments are ignored: the listing is the same however it is started.
int main()
{
    // Both standard streams write through the one standard output buffer and
    // flush it at every line end, so each line leaves in one write. The run
    // time gives a console or other character device no buffer at all, which
    // would make every character a write of its own: give it one first.
    std::setvbuf(stdout, nullptr, _IOFBF, 4096);
    return ListCaptureDevices() ? 0 : 1;
}
