// Failures that Windows gives only under conditions a test cannot arrange
// on purpose. They are not part of the Windows API; only tests use them.
#pragma once

#include "host_base.h"

// After `callsFirst` more successful calls, the next WideCharToMultiByte call
// fails and sets this last-error code.
void HostInjectConversionFailure(DWORD lastErrorCode, unsigned callsFirst);
bool HostConversionFailurePending();
