// Running out of memory while converting a name: the conversion raises
// E_OUTOFMEMORY, and the listing loses only that line and says so.
#include "device_listing.h"

#include "heap_probe.h"
#include "ledger_expectations.h"
#include "scripted_device_enum.h"
#include "separator.h"
#include "stdout_capture.h"

#include <gtest/gtest.h>

namespace {

TEST(OutOfMemory, ConversionRaisesEOutOfMemory)
{
    BSTR text = SysAllocString(u"Camera");
    // Switched on only after the BSTR exists and off again before it is freed, so the failure is
    // aimed at the conversion alone.
    FailNothrowArrayAllocations(true);
    try {
        // Should the conversion succeed, delete[] frees its result before the failure is recorded.
        delete[] _com_util::ConvertBSTRToString(text);
        ADD_FAILURE() << "no _com_error raised";
    } catch (const _com_error& error) {
        EXPECT_EQ(error.Error(), E_OUTOFMEMORY);
    }
    FailNothrowArrayAllocations(false);
    SysFreeString(text);
}

TEST(OutOfMemory, ListingGoesOnAndReportsTheLostLines)
{
    DeviceScript script;
    // Even the empty name needs room for its NUL, so all three lines are lost.
    script.video.devices = {Named(u"Camera"), Named(u"")};
    script.audio.devices = {Named(u"Microphone")};
    ScriptedDeviceEnum devices(script);

    bool complete = true;
    FailNothrowArrayAllocations(true);
    const std::string output = CaptureStdout([&] { complete = ListCaptureDevices(); });
    // Restored before the checks, which may allocate themselves.
    FailNothrowArrayAllocations(false);

    EXPECT_EQ(output, kSeparator);
    EXPECT_FALSE(complete);
    ExpectEveryObjectReleasedOnce(devices.Ledger());
}

} // namespace
