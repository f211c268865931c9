/*
 * Turns a device script into the text and status a run must produce: video, then the separator,
 * then audio. Both categories append to one outcome, so a failed conversion in either clears the
 * status for good. For a device that binds, the first string property is cut at its first NUL into
 * code points, which are then encoded as one UTF-8 line.
 */
#include "listing_model.h"

#include "separator.h"

#include <algorithm>
#include <vector>

namespace {

// A null string still counts as a string, so it yields an empty line and keeps the friendly name
// from being tried.
bool IsString(const ScriptedValue& value)
{
    return value.kind == ScriptedValue::Kind::Text || value.kind == ScriptedValue::Kind::NullText;
}

// The text up to its first NUL, as code points; a surrogate without its
// partner stands for U+FFFD.
std::vector<char32_t> CodePointsOf(const ScriptedValue& value)
{
    std::vector<char32_t> points;
    if (value.kind == ScriptedValue::Kind::NullText) {
        return points;
    }
    const std::u16string& text = value.text;
    for (size_t at = 0; at < text.size() && text[at] != 0;) {
        const char32_t unit = text[at];
        const bool high = unit >= 0xD800 && unit < 0xDC00;
        const bool pairs = high && at + 1 < text.size() && text[at + 1] >= 0xDC00 && text[at + 1] < 0xE000;
        if (pairs) {
            // Each half carries ten bits: 0xD83C and 0xDFA5 give 0x10000 + 0xF000 + 0x3A5 =
            // 0x1F3A5.
            points.push_back(0x10000 + ((unit & 0x3FF) << 10) + (text[at + 1] & 0x3FF));
            at += 2;
            continue;
        }
        points.push_back(unit >= 0xD800 && unit < 0xE000 ? 0xFFFD : unit);
        ++at;
    }
    return points;
}

// The host's ANSI code page is UTF-8; a control byte on the line reads '?'.
std::string LineOf(const std::vector<char32_t>& points)
{
    std::string line;
    for (char32_t point : points) {
        // U+20AC needs two extra bytes: lead 0xE0 | 2, then 0x80 | 0x02 and 0x80 | 0x2C, so E2 82
        // AC. For ASCII the shift starts at -6 and the inner loop is skipped.
        const int extra = point < 0x80 ? 0 : point < 0x800 ? 1 : point < 0x10000 ? 2 : 3;
        static const unsigned char kLead[] = {0x00, 0xC0, 0xE0, 0xF0};
        line += static_cast<char>(kLead[extra] | (point >> (6 * extra)));
        for (int shift = 6 * (extra - 1); shift >= 0; shift -= 6) {
            line += static_cast<char>(0x80 | ((point >> shift) & 0x3F));
        }
    }
    // Bytes from 0x80 up fail both tests whether char is signed or not. The newline is added
    // afterwards, so it is not replaced.
    const auto isControl = [](char byte) { return (byte > 0 && byte < 0x20) || byte == 0x7F; };
    std::replace_if(line.begin(), line.end(), isControl, '?');
    return line + '\n';
}

void ModelCategory(const DeviceScript& script, const ScriptedCategory& category, ModelOutcome& outcome)
{
    // Neither case clears the status: the category just adds no lines.
    if (script.creationFails || !category.hasEnumerator) {
        return;
    }
    size_t handedOut = category.devices.size();
    if (category.nextFailsAfter >= 0) {
        handedOut = std::min(handedOut, static_cast<size_t>(category.nextFailsAfter));
    }
    for (size_t index = 0; index < handedOut; ++index) {
        const ScriptedDevice& device = category.devices[index];
        if (device.bindFails) {
            continue;
        }
        const ScriptedValue* name = IsString(device.description) ? &device.description
            : IsString(device.friendlyName)                      ? &device.friendlyName
                                                                 : nullptr;
        if (name == nullptr) {
            continue;
        }
        // The line is lost without falling back to the friendly name, and later devices are still
        // listed.
        if (name->conversionFails) {
            outcome.complete = false;
            continue;
        }
        outcome.output += LineOf(CodePointsOf(*name));
    }
}

} // namespace

ModelOutcome ModelListing(const DeviceScript& script)
{
    ModelOutcome outcome;
    ModelCategory(script, script.video, outcome);
    outcome.output += kSeparator;
    ModelCategory(script, script.audio, outcome);
    return outcome;
}
