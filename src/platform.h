// The one place that chooses the platform: the Windows SDK on Windows, the
// project's stand-in for it everywhere else.
#pragma once

#ifdef _WIN32
#include <windows.h>
#include <dshow.h>
#include <comdef.h>
#else
#include "host_platform.h"
#endif
