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

// A console that misbehaves as a real one may. WriteConsoleW takes at most
// `mostUnitsPerWrite` units a write (0: all it is asked to), never ending
// between the halves of a pair; once `emptyWriteOnce` it reports success with
// nothing written; after `writesBeforeRefusal` writes it refuses every one
// (negative: never). Injecting faults starts a new record of the writes.
struct ConsoleFaults {
    DWORD mostUnitsPerWrite = 0;
    bool emptyWriteOnce = false;
    int writesBeforeRefusal = -1;
};
void InjectConsoleFaults(const ConsoleFaults& faults);

// What WriteConsoleW was asked to write since faults were last injected.
struct ConsoleWriteRecord {
    DWORD writes = 0;
    DWORD largest = 0;
    // Writes whose last unit is the first half of a pair.
    DWORD endingInsideAPair = 0;
};
ConsoleWriteRecord ConsoleWrites();

// Whether the calls go through these seams at all.
bool PlatformSeamsInstalled();
