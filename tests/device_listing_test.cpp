// The whole listing, run in-process against scripted devices; the bytes on
// file descriptor 1 are compared whole.
#include "device_listing.h"

#include "conversion_faults.h"
#include "ledger_expectations.h"
#include "scripted_device_enum.h"
#include "stdout_capture.h"

#include "named_case.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

const std::string kSeparator = "-------------------------------------------\n";

DeviceScript Devices(std::vector<ScriptedDevice> video, std::vector<ScriptedDevice> audio)
{
    DeviceScript script;
    script.video.devices = std::move(video);
    script.audio.devices = std::move(audio);
    return script;
}

ScriptedDevice Described(ScriptedValue description, ScriptedValue friendlyName)
{
    ScriptedDevice device;
    device.description = std::move(description);
    device.friendlyName = std::move(friendlyName);
    return device;
}

ScriptedDevice Unbindable(std::u16string friendlyName)
{
    ScriptedDevice device = Named(std::move(friendlyName));
    device.bindFails = true;
    return device;
}

struct ListingResult {
    std::string output;
    bool complete;
};

ListingResult RunListing()
{
    bool complete = false;
    std::string output = CaptureStdout([&] { complete = ListCaptureDevices(); });
    return {output, complete};
}

struct ListingCase : NamedCase {
    DeviceScript script;
    std::string expected;
    bool complete;
};

class ListingTest : public testing::TestWithParam<ListingCase> {};

TEST_P(ListingTest, WritesExactlyTheExpectedBytes)
{
    const ListingCase& listing = GetParam();
    ScriptedDeviceEnum devices(listing.script);

    const ListingResult result = RunListing();

    EXPECT_EQ(result.output, listing.expected);
    EXPECT_EQ(result.complete, listing.complete);
    ExpectEveryObjectReleasedOnce(devices.Ledger());
    EXPECT_FALSE(ConversionFailurePending());
}

DeviceScript NoClassEnumerators()
{
    DeviceScript script;
    script.video.hasEnumerator = false;
    script.audio.hasEnumerator = false;
    return script;
}

DeviceScript CreationFails()
{
    DeviceScript script = Devices({Named(u"Camera")}, {Named(u"Microphone")});
    script.creationFails = true;
    return script;
}

DeviceScript NextFails(int videoAfter, int audioAfter)
{
    DeviceScript script = Devices({Named(u"Alpha"), Named(u"Beta"), Named(u"Gamma")}, {Named(u"Mic")});
    script.video.nextFailsAfter = videoAfter;
    script.audio.nextFailsAfter = audioAfter;
    return script;
}

DeviceScript VideoEnumeratorMissing()
{
    DeviceScript script = Devices({Named(u"Camera")}, {Named(u"Microphone")});
    script.video.hasEnumerator = false;
    return script;
}

const std::u16string kLongName(100000, u'x');

INSTANTIATE_TEST_SUITE_P(RunSequence, ListingTest,
    testing::Values(
        ListingCase{{"NoDevices"}, Devices({}, {}), kSeparator, true},
        ListingCase{{"NoClassEnumerators"}, NoClassEnumerators(), kSeparator, true},
        ListingCase{{"EnumeratorCannotBeCreated"}, CreationFails(), kSeparator, true},
        ListingCase{{"OnlyVideo"}, Devices({Named(u"Alpha"), Named(u"Beta")}, {}), "Alpha\nBeta\n" + kSeparator, true},
        ListingCase{{"OnlyAudio"}, Devices({}, {Named(u"Gamma")}), kSeparator + "Gamma\n", true},
        ListingCase{{"BothInEnumerationOrder"}, Devices({Named(u"Alpha"), Named(u"Beta")}, {Named(u"Gamma")}),
            "Alpha\nBeta\n" + kSeparator + "Gamma\n", true},
        ListingCase{{"VideoCategoryWithoutEnumerator"}, VideoEnumeratorMissing(), kSeparator + "Microphone\n", true}), CaseName());

INSTANTIATE_TEST_SUITE_P(CategoryListing, ListingTest,
    testing::Values(
        ListingCase{"DescriptionOverFriendlyName",
            Devices({Described(Text(u"Front camera"), Text(u"USB Video Device"))}, {}), "Front camera\n" + kSeparator,
            true},
        ListingCase{{"FriendlyNameWhenDescriptionMissing"}, Devices({Described(Missing(), Text(u"USB Video Device"))}, {}),
            "USB Video Device\n" + kSeparator, true},
        ListingCase{"NeitherPropertySkipsTheDevice",
            Devices({Named(u"Before"), Described(Missing(), Missing()), Named(u"After")}, {}),
            "Before\nAfter\n" + kSeparator, true},
        ListingCase{{"EmptyNameIsAnEmptyLine"}, Devices({Named(u""), Named(u"Next")}, {}), "\nNext\n" + kSeparator, true},
        ListingCase{{"NameEndsAtNul"}, Devices({Named(std::u16string(u"Front\0Back", 10))}, {}), "Front\n" + kSeparator,
            true},
        ListingCase{"BindFailureSkipsOnlyThatDevice",
            Devices({Named(u"First"), Unbindable(u"Broken"), Named(u"Third")}, {Unbindable(u"Mic")}),
            "First\nThird\n" + kSeparator, true},
        ListingCase{{"NextErrorEndsTheCategory"}, NextFails(2, -1), "Alpha\nBeta\n" + kSeparator + "Mic\n", true},
        ListingCase{{"FirstNextErrorListsNothing"}, NextFails(0, 0), kSeparator, true},
        ListingCase{{"LongName"}, Devices({Named(kLongName)}, {}), std::string(100000, 'x') + "\n" + kSeparator, true}), CaseName());

// The host's ANSI code page is UTF-8: the bytes must reach file descriptor 1
// exactly as the conversion made them, bytes 0x80-0x9F included.
INSTANTIATE_TEST_SUITE_P(Encoding, ListingTest,
    testing::Values(
        ListingCase{{"AccentsAndEuroSign"}, Devices({Named(u"Cam\u00E9ra \u20AC")}, {}),
            "Cam\xC3\xA9ra \xE2\x82\xAC\n" + kSeparator, true},
        ListingCase{{"C1Range"}, Devices({}, {Named(u"\u0080\u009F\u0178")}), kSeparator + "\xC2\x80\xC2\x9F\xC5\xB8\n",
            true},
        ListingCase{{"SurrogatePair"}, Devices({Named(u"\U0001F3A5 Cam")}, {}), "\xF0\x9F\x8E\xA5 Cam\n" + kSeparator,
            true},
        ListingCase{"UnpairedSurrogates",
            Devices({Named(std::u16string{u'A', char16_t(0xD800), u'B', char16_t(0xDC00)})}, {}),
            "A\xEF\xBF\xBD" "B\xEF\xBF\xBD\n" + kSeparator, true}), CaseName());

// Values a driver may leave that are not text.
INSTANTIATE_TEST_SUITE_P(PropertyValues, ListingTest,
    testing::Values(
        ListingCase{{"NumberDescriptionFallsBackToFriendlyName"}, Devices({Described(Number(7), Text(u"Webcam"))}, {}),
            "Webcam\n" + kSeparator, true},
        ListingCase{"NumbersOnlySkipTheDevice",
            Devices({Described(Number(7), Number(8)), Described(Missing(), Number(9)), Named(u"Next")}, {}),
            "Next\n" + kSeparator, true},
        ListingCase{{"NullTextIsAnEmptyLine"}, Devices({Described(NullText(), Text(u"Unused")), Named(u"Next")}, {}),
            "\nNext\n" + kSeparator, true}), CaseName());

// A name is one line: control characters cannot forge lines or reach the terminal.
INSTANTIATE_TEST_SUITE_P(ControlCharacters, ListingTest,
    testing::Values(
        ListingCase{{"LineBreaksCannotForgeDevices"}, Devices({Named(u"Real\r\nForged")}, {Named(u"Mic\n" u"----")}),
            "Real??Forged\n" + kSeparator + "Mic?----\n", true},
        ListingCase{{"EscapeTabAndDelete"}, Devices({Named(u"A\tB\x1B[2JC\x7F" u"D\x01")}, {}),
            "A?B?[2JC?D?\n" + kSeparator, true}), CaseName());

// A name that cannot be converted loses its line; the rest is listed and the
// run reports the listing incomplete.
INSTANTIATE_TEST_SUITE_P(ConversionErrors, ListingTest,
    testing::Values(
        ListingCase{{"MiddleDevice"}, Devices({Named(u"First"), Described(Unconvertible(u"Bad"), Missing()), Named(u"Third")},
                                        {Named(u"Mic")}),
            "First\nThird\n" + kSeparator + "Mic\n", false},
        ListingCase{{"OnlyAudioDevice"}, Devices({Named(u"Camera")}, {Described(Missing(), Unconvertible(u"Bad"))}),
            "Camera\n" + kSeparator, false}), CaseName());

TEST(ListingWithoutEnumerator, UnregisteredClassGivesTheSeparatorAlone)
{
    const ListingResult result = RunListing();

    EXPECT_EQ(result.output, kSeparator);
    EXPECT_TRUE(result.complete);
}

TEST(ListingApartment, ComIsLeftAsItWasFound)
{
    ScriptedDeviceEnum devices(Devices({Named(u"Camera")}, {}));
    APTTYPE type;
    APTTYPEQUALIFIER qualifier;

    RunListing();
    EXPECT_EQ(CoGetApartmentType(&type, &qualifier), CO_E_NOTINITIALIZED);

    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    const ListingResult nested = RunListing();
    EXPECT_EQ(CoGetApartmentType(&type, &qualifier), S_OK);
    CoUninitialize();

    EXPECT_EQ(nested.output, "Camera\n" + kSeparator);
    ExpectEveryObjectReleasedOnce(devices.Ledger());
}

// Standard output that cannot be written: the run still goes through every
// device and release, and reports the lost listing.
struct BrokenOutput : NamedCase {
    int (*open)();
};

int OpenDevFull()
{
    return ::open("/dev/full", O_WRONLY);
}

int OpenPipeWithoutReader()
{
    int ends[2];
    if (::pipe(ends) != 0) {
        return -1;
    }
    ::close(ends[0]);
    return ends[1];
}

int Closed()
{
    return -1;
}

class BrokenOutputTest : public testing::TestWithParam<BrokenOutput> {};

TEST_P(BrokenOutputTest, RunGoesOnAndReportsFailure)
{
    const DeviceScript script = Devices({Named(u"Alpha"), Unbindable(u"Beta"), Named(u"Gamma")}, {Named(u"Mic")});
    int readsWhenWritable = 0;
    {
        ScriptedDeviceEnum writable(script);
        RunListing();
        readsWhenWritable = writable.Ledger().propertyReads;
    }

    ScriptedDeviceEnum broken(script);
    const int descriptor = GetParam().open();
    bool complete = true;
    RunWithStdoutOn(descriptor, [&] { complete = ListCaptureDevices(); });
    if (descriptor >= 0) {
        ::close(descriptor);
    }

    EXPECT_FALSE(complete);
    EXPECT_EQ(broken.Ledger().propertyReads, readsWhenWritable);
    ExpectEveryObjectReleasedOnce(broken.Ledger());
}

// The reader of a pipe goes away once the video names and the separator are
// through: only the audio names are lost, and the run must still say so.
TEST(BrokenOutput, WritesThatFailAfterTheSeparatorAreReported)
{
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    std::string received;
    DeviceScript script = Devices({Named(u"Camera")}, {Named(u"Microphone"), Named(u"Line In")});
    script.audio.onEnumerate = [&] {
        char chunk[256];
        ::fcntl(ends[0], F_SETFL, O_NONBLOCK);
        ssize_t got;
        while ((got = ::read(ends[0], chunk, sizeof chunk)) > 0) {
            received.append(chunk, static_cast<size_t>(got));
        }
        ::close(ends[0]);
    };
    ScriptedDeviceEnum devices(script);

    bool complete = true;
    RunWithStdoutOn(ends[1], [&] { complete = ListCaptureDevices(); });
    ::close(ends[1]);

    EXPECT_EQ(received, "Camera\n" + kSeparator);
    EXPECT_FALSE(complete);
    ExpectEveryObjectReleasedOnce(devices.Ledger());
}

INSTANTIATE_TEST_SUITE_P(StandardOutput, BrokenOutputTest,
    testing::Values(BrokenOutput{{"DiskFull"}, OpenDevFull}, BrokenOutput{{"PipeWithoutReader"}, OpenPipeWithoutReader},
        BrokenOutput{{"ClosedDescriptor"}, Closed}), CaseName());

} // namespace
