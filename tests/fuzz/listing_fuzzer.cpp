// Fuzzes the whole run: the input decides both categories' devices, their
// property values and every fault the scripted device enumerator can inject.
// Each run must write exactly what the model says, end with the status it
// says, and leave no COM object alive or released twice.
#include "device_listing.h"

#include "seams.h"
#include "listing_model.h"
#include "scripted_device_enum.h"
#include "stdout_capture.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Code units that exercise the interesting paths: NUL, control characters,
// the C1 range, two- and three-byte UTF-8, and both kinds of surrogate.
const char16_t kPalette[] = {u'A', u'z', u' ', 0x0000, 0x000A, 0x000D, 0x0009, 0x001B, 0x007F, 0x0080, 0x009F, 0x00E9,
    0x20AC, 0x4E2D, 0xD83C, 0xDFA5, 0xFFFD};

// Once the input runs out, each draw returns the lowest value of its range, so the text becomes a
// single NUL unit rather than an empty string.
std::u16string DecodeText(FuzzedDataProvider& input)
{
    if (input.ConsumeIntegralInRange(0, 31) == 0) {
        // A long text repeats one unit, so up to 100000 units cost only a few input bytes.
        const size_t length = input.ConsumeIntegralInRange<size_t>(1, 100000);
        return std::u16string(length, static_cast<char16_t>(input.ConsumeIntegral<uint16_t>()));
    }
    std::u16string text(input.ConsumeIntegralInRange<size_t>(0, 24), u'\0');
    for (char16_t& unit : text) {
        // About half the units come from the palette, as plain 16-bit draws would seldom hit NUL
        // or form a surrogate pair.
        unit = input.ConsumeBool() ? kPalette[input.ConsumeIntegralInRange<size_t>(0, std::size(kPalette) - 1)]
                                   : static_cast<char16_t>(input.ConsumeIntegral<uint16_t>());
    }
    return text;
}

ScriptedValue DecodeValue(FuzzedDataProvider& input)
{
    switch (input.ConsumeIntegralInRange(0, 3)) {
    case 0:
        return Missing();
    case 1:
        return NullText();
    case 2:
        return Number(input.ConsumeIntegral<int32_t>());
    default: {
        ScriptedValue value = Text(DecodeText(input));
        // Only a non-null text can carry an injected conversion failure, about one in sixteen.
        value.conversionFails = input.ConsumeIntegralInRange(0, 15) == 0;
        return value;
    }
    }
}

ScriptedCategory DecodeCategory(FuzzedDataProvider& input)
{
    ScriptedCategory category;
    category.hasEnumerator = input.ConsumeIntegralInRange(0, 15) != 0;
    // -1 sets no limit. Otherwise the limit may exceed the number of devices, as with 8 against 3,
    // and the model then expects all 3 to be handed out.
    category.nextFailsAfter = input.ConsumeBool() ? -1 : input.ConsumeIntegralInRange(0, 8);
    category.devices.resize(input.ConsumeIntegralInRange<size_t>(0, 8));
    for (ScriptedDevice& device : category.devices) {
        device.bindFails = input.ConsumeIntegralInRange(0, 7) == 0;
        device.description = DecodeValue(input);
        device.friendlyName = DecodeValue(input);
    }
    return category;
}

// Aborting makes the fuzzer keep the input as a crash, and unlike assert it still works when
// NDEBUG is defined.
void Require(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "listing_fuzzer: %s\n", what);
        std::abort();
    }
}

} // namespace

// The order of the draws is the input format, so moving one changes what saved inputs mean. An
// empty input draws zeros: creation fails, both categories are empty and only the separator is
// expected.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    DeviceScript script;
    script.creationFails = input.ConsumeIntegralInRange(0, 15) == 0;
    script.video = DecodeCategory(input);
    script.audio = DecodeCategory(input);
    const ModelOutcome expected = ModelListing(script);

    bool complete = false;
    std::string output;
    ObjectLedger ledger;
    {
        ScriptedDeviceEnum devices(script);
        output = CaptureStdout([&] { complete = ListCaptureDevices(); });
        // The ledger is taken while the enumerator still exists; the checks run after its
        // destructor.
        ledger = devices.Ledger();
    }

    Require(output == expected.output, "standard output differs from the model");
    Require(complete == expected.complete, "the exit status differs from the model");
    Require(ledger.live == 0, "a COM object is still alive");
    // Each object starts with one reference, so 3 created and 2 added need 5 releases.
    Require(ledger.releases == ledger.created + ledger.addRefs, "a reference was not released exactly once");
    Require(ledger.callsOutsideApartment == 0, "a COM call was made outside the apartment");
    Require(ledger.misuses == 0, "a call the listing must not make, or with unexpected arguments");
    Require(!ConversionFailurePending(), "an injected conversion failure was never reached");
    APTTYPE type;
    APTTYPEQUALIFIER qualifier;
    // One process runs many inputs, so an apartment left open would carry over into the next run.
    Require(CoGetApartmentType(&type, &qualifier) == CO_E_NOTINITIALIZED, "COM was left initialised");
    return 0;
}
