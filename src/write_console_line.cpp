#include "device_listing.h"

#include <algorithm>
#include <string>

namespace {

bool IsHighSurrogate(OLECHAR unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool IsLowSurrogate(OLECHAR unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// What could start a line, drive the terminal or make a name display as
// another: C0 and C1 controls, DEL, and the bidirectional embeddings,
// overrides and isolates.
bool IsControl(OLECHAR unit)
{
    return unit < 0x20 || (unit >= 0x7F && unit <= 0x9F) || (unit >= 0x202A && unit <= 0x202E)
        || (unit >= 0x2066 && unit <= 0x2069);
}

// Older consoles refuse a single write much larger than this.
const size_t kMostUnitsPerWrite = 4096;

} // namespace

bool WriteConsoleLine(HANDLE console, LPCOLESTR text)
{
    // A control or an unpaired surrogate shows as '?', as the conversion to
    // the ANSI code page shows what it cannot map; a pair is kept whole.
    std::basic_string<WCHAR> line;
    for (LPCOLESTR unit = text; *unit != 0; ++unit) {
        if (IsHighSurrogate(*unit) && IsLowSurrogate(unit[1])) {
            line += *unit;
            line += *++unit;
        } else if (IsControl(*unit) || IsHighSurrogate(*unit) || IsLowSurrogate(*unit)) {
            line += WCHAR('?');
        } else {
            line += *unit;
        }
    }
    line += WCHAR('\r');
    line += WCHAR('\n');

    // One write for the line, or chunks for a very long one, never between
    // the two halves of a pair.
    for (size_t at = 0; at < line.size();) {
        DWORD count = static_cast<DWORD>(std::min(line.size() - at, kMostUnitsPerWrite));
        if (at + count < line.size() && IsHighSurrogate(line[at + count - 1])) {
            --count;
        }
        DWORD written = 0;
        if (!WriteConsoleW(console, line.data() + at, count, &written, nullptr) || written == 0) {
            return false;
        }
        at += written;
    }
    return true;
}
