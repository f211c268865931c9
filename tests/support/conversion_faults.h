// Failures of WideCharToMultiByte, which the platform gives only under
// conditions a test cannot arrange on purpose. Only test programs link this:
// it wraps the conversion at link time (-Wl,--wrap), so the program itself
// keeps calling the platform's.
#pragma once

#include "platform.h"

// After `callsFirst` more successful calls, the next WideCharToMultiByte call
// fails and sets this last-error code.
void InjectConversionFailure(DWORD lastErrorCode, unsigned callsFirst);
bool ConversionFailurePending();
