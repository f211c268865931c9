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

// Writes one line per device of the category that has a readable name: to
// `console` as UTF-16 text when standard output is a console, else as ANSI
// bytes through the run time (`console` is null). Returns false when a
// device's line is missing.
bool ListCategoryDevices(REFGUID category, HANDLE console);

// Writes `text`, up to its first NUL, and a line end to the console. Returns
// false when the console did not take the whole line.
bool WriteConsoleLine(HANDLE console, LPCOLESTR text);
