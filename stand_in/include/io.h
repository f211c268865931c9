// Stands in for the run time's <io.h>: the handle behind a file descriptor.
// On the host a descriptor's handle is its number.
#pragma once

#include <cstdint>

intptr_t _get_osfhandle(int fd);
