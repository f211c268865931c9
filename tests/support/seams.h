// Seams into the platform for test programs only: the program itself keeps
// calling the platform's functions directly. On the host the calls are
// wrapped at link time (-Wl,--wrap); on Windows the test program's imports of
// them are replaced when it starts.
#pragma once

#include <windows.h>

#include <functional>

// Failures of WideCharToMultiByte, which the platform gives only under
// conditions a test cannot arrange on purpose: after `callsFirst` more
// successful calls, the next one fails and sets this last-error code.
void InjectConversionFailure(DWORD lastErrorCode, unsigned callsFirst);
bool ConversionFailurePending();

// Called when a CoInitialize enters the apartment and when the CoUninitialize
// that will leave it is about to: a class object is registered in an
// apartment and lives as long as the apartment does.
void SetApartmentHooks(std::function<void()> entered, std::function<void()> leaving);

// Whether the calls go through these seams at all.
bool PlatformSeamsInstalled();
