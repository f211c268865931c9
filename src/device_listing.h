// Lists the capture devices that DirectShow offers: the video input devices,
// a separator line of 43 hyphens, then the audio input devices, one display
// name per line on standard output.
#pragma once

#include <windows.h>
#include <dshow.h>
#include <comdef.h>

// Enters COM, lists both categories with the separator between them and
// leaves COM. Returns false when the listing on standard output is
// incomplete: a name could not be converted or a write failed.
bool ListCaptureDevices();

// Writes one line per device of the category that has a readable name.
// Returns false when a device's name could not be converted and its line is
// missing.
bool ListCategoryDevices(REFGUID category);
