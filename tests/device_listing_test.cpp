// The whole listing, run in-process against scripted devices, with standard
// output on a file or pipe: the bytes on file descriptor 1 are compared whole.
#include "device_listing.h"

#include "seams.h"
#include "ledger_expectations.h"
#include "named_case.h"
#include "scripted_device_enum.h"
#include "separator.h"
#include "stdout_capture.h"
#include "portable.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <map>

namespace {

struct ListingResult {
    // The bytes that reached file descriptor 1, next to what ListCaptureDevices returned.
    std::string output;
    bool complete;
};

ListingResult RunListing()
{
    // Starts as false, so only the listing itself can report success. It is read after
    // CaptureStdout has returned, when the lambda has set it.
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
    // Built before the run and kept alive past it, because the ledger is read once the listing has
    // let go of its objects.
    ScriptedDeviceEnum devices(listing.script);

    const ListingResult result = RunListing();

    EXPECT_EQ(result.output, OnThisPlatform(listing.expected));
    EXPECT_EQ(result.complete, listing.complete);
    ExpectEveryObjectReleasedOnce(devices.Ledger());
    // An injected failure has to be used up by the run. One left over means the name never reached
    // the conversion, and it would disturb the next test.
    EXPECT_FALSE(ConversionFailurePending());
}

// A category without an enumerator is a different path from one whose device list is empty, yet
// both must print the separator alone.
DeviceScript NoClassEnumerators()
{
    DeviceScript script;
    script.video.hasEnumerator = false;
    script.audio.hasEnumerator = false;
    return script;
}

DeviceScript CreationFails()
{
    // Devices are scripted although they can never be reached, so a listing that went on after the
    // failed creation would show a name.
    DeviceScript script = Devices({Named(u"Camera")}, {Named(u"Microphone")});
    script.creationFails = true;
    return script;
}

// Each number is how many devices a category hands out before its Next fails, and -1 means it does
// not fail. NextFails(2, -1) thus lists Alpha and Beta, loses Gamma, and still lists Mic.
DeviceScript NextFails(int videoAfter, int audioAfter)
{
    DeviceScript script = Devices({Named(u"Alpha"), Named(u"Beta"), Named(u"Gamma")}, {Named(u"Mic")});
    script.video.nextFailsAfter = videoAfter;
    script.audio.nextFailsAfter = audioAfter;
    return script;
}

DeviceScript VideoEnumeratorMissing()
{
    // Camera stays in the script to show that nothing of the video category is listed, while the
    // audio category is still read.
    DeviceScript script = Devices({Named(u"Camera")}, {Named(u"Microphone")});
    script.video.hasEnumerator = false;
    return script;
}

// Long enough to expose a name cut short by a fixed-size buffer.
const std::u16string kLongName(100000, u'x');

std::vector<ListingCase> RunSequenceCases()
{
    return {ListingCase {{"NoDevices"}, Devices({}, {}), kSeparator, true},
        ListingCase {{"NoClassEnumerators"}, NoClassEnumerators(), kSeparator, true},
        ListingCase {{"EnumeratorCannotBeCreated"}, CreationFails(), kSeparator, true},
        ListingCase {{"OnlyVideo"}, Devices({Named(u"Alpha"), Named(u"Beta")}, {}), "Alpha\nBeta\n" + kSeparator, true},
        ListingCase {{"OnlyAudio"}, Devices({}, {Named(u"Gamma")}), kSeparator + "Gamma\n", true},
        ListingCase {{"BothInEnumerationOrder"}, Devices({Named(u"Alpha"), Named(u"Beta")}, {Named(u"Gamma")}),
            "Alpha\nBeta\n" + kSeparator + "Gamma\n", true},
        ListingCase {{"VideoCategoryWithoutEnumerator"}, VideoEnumeratorMissing(), kSeparator + "Microphone\n", true}};
}

INSTANTIATE_TEST_SUITE_P(RunSequence, ListingTest, testing::ValuesIn(RunSequenceCases()), CaseName());

std::vector<ListingCase> CategoryListingCases()
{
    return {ListingCase {"DescriptionOverFriendlyName",
                Devices({Described(Text(u"Front camera"), Text(u"USB Video Device"))}, {}),
                "Front camera\n" + kSeparator, true},
        ListingCase {{"FriendlyNameWhenDescriptionMissing"},
            Devices({Described(Missing(), Text(u"USB Video Device"))}, {}), "USB Video Device\n" + kSeparator, true},
        ListingCase {"NeitherPropertySkipsTheDevice",
            Devices({Named(u"Before"), Described(Missing(), Missing()), Named(u"After")}, {}),
            "Before\nAfter\n" + kSeparator, true},
        ListingCase {{"EmptyNameIsAnEmptyLine"}, Devices({Named(u""), Named(u"Next")}, {}), "\nNext\n" + kSeparator,
            true},
        ListingCase {{"NameEndsAtNul"}, Devices({Named(std::u16string(u"Front\0Back", 10))}, {}),
            "Front\n" + kSeparator, true},
        ListingCase {"BindFailureSkipsOnlyThatDevice",
            Devices({Named(u"First"), Unbindable(u"Broken"), Named(u"Third")}, {Unbindable(u"Mic")}),
            "First\nThird\n" + kSeparator, true},
        ListingCase {{"NextErrorEndsTheCategory"}, NextFails(2, -1), "Alpha\nBeta\n" + kSeparator + "Mic\n", true},
        ListingCase {{"FirstNextErrorListsNothing"}, NextFails(0, 0), kSeparator, true},
        ListingCase {{"LongName"}, Devices({Named(kLongName)}, {}), std::string(100000, 'x') + "\n" + kSeparator,
            true}};
}

INSTANTIATE_TEST_SUITE_P(CategoryListing, ListingTest, testing::ValuesIn(CategoryListingCases()), CaseName());

// The bytes must reach file descriptor 1 exactly as the conversion made them,
// bytes 0x80-0x9F included, in the ANSI code page of each platform the tests
// run on: 65001 (UTF-8) on the host, 1252 and 932 under Wine. A code page
// without an entry has nothing to say about that name.
struct EncodingCase : NamedCase {
    DeviceScript script;
    // Expected bytes by ANSI code page number, looked up with AnsiCodePage().
    std::map<unsigned, std::string> expected;
};

class EncodingTest : public testing::TestWithParam<EncodingCase> {};

TEST_P(EncodingTest, WritesTheAnsiBytesUnchanged)
{
    const EncodingCase& encoding = GetParam();
    const auto expected = encoding.expected.find(AnsiCodePage());
    // The suite is filtered to names with an entry for the current code page; the assertion keeps
    // a case added without that filter from dereferencing end().
    ASSERT_NE(expected, encoding.expected.end());
    ScriptedDeviceEnum devices(encoding.script);

    const ListingResult result = RunListing();

    EXPECT_EQ(result.output, OnThisPlatform(expected->second));
    EXPECT_TRUE(result.complete);
    ExpectEveryObjectReleasedOnce(devices.Ledger());
}

std::vector<EncodingCase> EncodingCases()
{
    return Where(
        std::vector<EncodingCase> {
            EncodingCase {{"AccentsAndEuroSign"}, Devices({Named(u"Cam\u00E9ra \u20AC")}, {}),
                {{65001, "Cam\xC3\xA9ra \xE2\x82\xAC\n" + kSeparator}, {1252, "Cam\xE9ra \x80\n" + kSeparator}}},
            EncodingCase {{"C1Range"}, Devices({}, {Named(u"\u0080\u009F\u0178")}),
                {{65001, kSeparator + "\xC2\x80\xC2\x9F\xC5\xB8\n"}, {1252, kSeparator + "??\x9F\n"}}},
            EncodingCase {{"DoubleByte"}, Devices({Named(u"\u30AB\u30E1\u30E9")}, {}),
                {{65001, "\xE3\x82\xAB\xE3\x83\xA1\xE3\x83\xA9\n" + kSeparator},
                    {932, "\x83\x4A\x83\x81\x83\x89\n" + kSeparator}, {1252, "???\n" + kSeparator}}},
            EncodingCase {{"SurrogatePair"}, Devices({Named(u"\U0001F3A5 Cam")}, {}),
                {{65001, "\xF0\x9F\x8E\xA5 Cam\n" + kSeparator}, {1252, "?? Cam\n" + kSeparator},
                    {932, "?? Cam\n" + kSeparator}}},
            EncodingCase {{"UnpairedSurrogates"},
                Devices({Named(std::u16string {u'A', char16_t(0xD800), u'B', char16_t(0xDC00)})}, {}),
                {{65001,
                     "A\xEF\xBF\xBD"
                     "B\xEF\xBF\xBD\n"
                         + kSeparator},
                    {1252, "A?B?\n" + kSeparator}, {932, "A?B?\n" + kSeparator}}}},
        [](const EncodingCase& c) { return c.expected.count(AnsiCodePage()) != 0; });
}

INSTANTIATE_TEST_SUITE_P(Encoding, EncodingTest, testing::ValuesIn(EncodingCases()), CaseName());

// Values a driver may leave that are not text.
std::vector<ListingCase> PropertyValuesCases()
{
    return {ListingCase {{"NumberDescriptionFallsBackToFriendlyName"},
                Devices({Described(Number(7), Text(u"Webcam"))}, {}), "Webcam\n" + kSeparator, true},
        ListingCase {"NumbersOnlySkipTheDevice",
            Devices({Described(Number(7), Number(8)), Described(Missing(), Number(9)), Named(u"Next")}, {}),
            "Next\n" + kSeparator, true},
        ListingCase {{"NullTextIsAnEmptyLine"}, Devices({Described(NullText(), Text(u"Unused")), Named(u"Next")}, {}),
            "\nNext\n" + kSeparator, true}};
}

INSTANTIATE_TEST_SUITE_P(PropertyValues, ListingTest, testing::ValuesIn(PropertyValuesCases()), CaseName());

// A name is one line: control characters cannot forge lines or reach the terminal.
std::vector<ListingCase> ControlCharactersCases()
{
    return {ListingCase {{"LineBreaksCannotForgeDevices"},
                Devices({Named(u"Real\r\nForged")},
                    {Named(u"Mic\n"
                           u"----")}),
                "Real??Forged\n" + kSeparator + "Mic?----\n", true},
        ListingCase {{"EscapeTabAndDelete"},
            Devices({Named(u"A\tB\x1B[2JC\x7F"
                           u"D\x01")},
                {}),
            "A?B?[2JC?D?\n" + kSeparator, true}};
}

INSTANTIATE_TEST_SUITE_P(ControlCharacters, ListingTest, testing::ValuesIn(ControlCharactersCases()), CaseName());

// A name that cannot be converted loses its line; the rest is listed and the
// run reports the listing incomplete.
std::vector<ListingCase> ConversionErrorsCases()
{
    return {
        ListingCase {{"MiddleDevice"},
            Devices({Named(u"First"), Described(Unconvertible(u"Bad"), Missing()), Named(u"Third")}, {Named(u"Mic")}),
            "First\nThird\n" + kSeparator + "Mic\n", false},
        ListingCase {{"OnlyAudioDevice"}, Devices({Named(u"Camera")}, {Described(Missing(), Unconvertible(u"Bad"))}),
            "Camera\n" + kSeparator, false}};
}

INSTANTIATE_TEST_SUITE_P(ConversionErrors, ListingTest, testing::ValuesIn(ConversionErrorsCases()), CaseName());

// The tests that inject failures depend on the seams: without them an injected failure would not
// reach the program's own calls.
TEST(PlatformSeams, ReachTheProgramsCalls)
{
    EXPECT_TRUE(PlatformSeamsInstalled());
}

#ifndef _WIN32
// Host only: Windows registers its own system device enumerator.
TEST(ListingWithoutEnumerator, UnregisteredClassGivesTheSeparatorAlone)
{
    // No ScriptedDeviceEnum is alive here, so the enumerator class is not found when the listing
    // asks for it. That counts as having no devices, not as an incomplete listing.
    const ListingResult result = RunListing();

    EXPECT_EQ(result.output, kSeparator);
    EXPECT_TRUE(result.complete);
}
#endif

// Runs the listing once with no apartment and once inside one the caller entered. It must undo
// exactly its own CoInitialize: one CoUninitialize too few shows after the first run, one too many
// after the second.
TEST(ListingApartment, ComIsLeftAsItWasFound)
{
    ScriptedDeviceEnum devices(Devices({Named(u"Camera")}, {}));
    APTTYPE type {};
    APTTYPEQUALIFIER qualifier {};

    // The output is not needed here; only the state of the apartment afterwards is checked.
    RunListing();
    EXPECT_EQ(ApartmentType(&type, &qualifier), CO_E_NOTINITIALIZED);

    // S_OK rather than S_FALSE confirms that the first run left no entry behind. The test stops
    // otherwise, as the nested run would prove nothing.
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    const ListingResult nested = RunListing();
    // Checked before the CoUninitialize below, while the caller's own entry should still hold the
    // apartment open.
    EXPECT_EQ(ApartmentType(&type, &qualifier), S_OK);
    CoUninitialize();

    EXPECT_EQ(nested.output, OnThisPlatform("Camera\n" + kSeparator));
    ExpectEveryObjectReleasedOnce(devices.Ledger());
}

// Standard output that cannot be written: the run still goes through every
// device and release, and reports the lost listing.
struct BrokenOutput : NamedCase {
    // Returns the descriptor to write to; -1 stands for a closed one.
    int (*open)();
    // Why the case cannot run on Windows, or null.
    const char* hostOnly;
};

// On Linux this device opens normally and then fails every write with ENOSPC, as a full disk does.
int OpenDevFull()
{
    return ::open("/dev/full", O_WRONLY);
}

int OpenPipeWithoutReader()
{
    int ends[2];
    if (!OpenPipe(ends)) {
        return -1;
    }
    // With the reading end closed first, each write to the other end fails. On the host that is
    // EPIPE, and the process survives it only because SIGPIPE is ignored at start-up.
    CloseDescriptor(ends[0]);
    return ends[1];
}

int Closed()
{
    return -1;
}

class BrokenOutputTest : public testing::TestWithParam<BrokenOutput> {};

TEST_P(BrokenOutputTest, RunGoesOnAndReportsFailure)
{
    // The device that cannot be bound sits between two good ones, so the run has to get past both
    // a skipped device and lost lines.
    const DeviceScript script = Devices({Named(u"Alpha"), Unbindable(u"Beta"), Named(u"Gamma")}, {Named(u"Mic")});
    // The same script is first run with working output, which gives the number of property reads
    // to expect. A listing that stopped at its first failed write would make fewer. The block ends
    // the first enumerator before the second is created.
    int readsWhenWritable = 0;
    {
        ScriptedDeviceEnum writable(script);
        RunListing();
        readsWhenWritable = writable.Ledger().propertyReads;
    }

    ScriptedDeviceEnum broken(script);
    const int descriptor = GetParam().open();
    // Starts as true, the opposite of RunListing, so the false expected below can only come from
    // the listing.
    bool complete = true;
    RunWithStdoutOn(descriptor, [&] { complete = ListCaptureDevices(); });
    // The closed case has no descriptor to give back. A real one stays open until the run is over.
    if (descriptor >= 0) {
        CloseDescriptor(descriptor);
    }

    EXPECT_FALSE(complete);
    // Compared with the writable run, not with a fixed number, so the script can change without a
    // new count.
    EXPECT_EQ(broken.Ledger().propertyReads, readsWhenWritable);
    ExpectEveryObjectReleasedOnce(broken.Ledger());
}

// The reader of a pipe goes away once the video names and the separator are
// through: only the audio names are lost, and the run must still say so.
TEST(BrokenOutput, WritesThatFailAfterTheSeparatorAreReported)
{
    int ends[2];
    ASSERT_TRUE(OpenPipe(ends));
    std::string received;
    DeviceScript script = Devices({Named(u"Camera")}, {Named(u"Microphone"), Named(u"Line In")});
    // Runs when the audio devices are enumerated. What is in the pipe must be read before its
    // reading end is closed, or it would be lost with it. The text has to be there already, so
    // this also checks that the listing flushes the video names and the separator before it turns
    // to audio. The lambda holds references to ends and received, which are declared earlier and
    // so outlive the enumerator.
    script.audio.onEnumerate = [&] {
        received = ReadWaiting(ends[0]);
        CloseDescriptor(ends[0]);
    };
    ScriptedDeviceEnum devices(script);

    bool complete = true;
    RunWithStdoutOn(ends[1], [&] { complete = ListCaptureDevices(); });
    // Only the writing end is left to close, since the callback has closed the reading end.
    CloseDescriptor(ends[1]);

    // The part written before the pipe broke arrives whole, yet one lost category is enough to
    // make the result false.
    EXPECT_EQ(received, OnThisPlatform("Camera\n" + kSeparator));
    EXPECT_FALSE(complete);
    ExpectEveryObjectReleasedOnce(devices.Ledger());
}

std::vector<BrokenOutput> StandardOutputCases()
{
    return Where(std::vector<BrokenOutput> {BrokenOutput {{"DiskFull"}, OpenDevFull,
                                                "Windows has no device that is always full"},
                     BrokenOutput {{"PipeWithoutReader"}, OpenPipeWithoutReader, nullptr},
                     BrokenOutput {{"ClosedDescriptor"}, Closed, nullptr}},
        [](const BrokenOutput& c) { return !kWindows || c.hostOnly == nullptr; });
}

INSTANTIATE_TEST_SUITE_P(StandardOutput, BrokenOutputTest, testing::ValuesIn(StandardOutputCases()), CaseName());

} // namespace
