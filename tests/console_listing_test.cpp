// The whole listing, run in-process against scripted devices, with standard
// output on a console: the text the console shows is compared whole. On the
// host the console is a pseudo-terminal; on Windows the process's own.
#include "device_listing.h"

#include "ledger_expectations.h"
#include "named_case.h"
#include "portable.h"
#include "scripted_device_enum.h"
#include "seams.h"
#include "separator.h"
#include "stdout_capture.h"
#include "test_console.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

namespace {

// Expected text is written with "\n"; a line on the console ends with CR LF.
std::u16string OnConsole(const std::u16string& text)
{
    std::u16string console;
    for (const char16_t unit : text) {
        console += unit == u'\n' ? std::u16string(u"\r\n") : std::u16string(1, unit);
    }
    return console;
}

const std::u16string kConsoleSeparator(kSeparator.begin(), kSeparator.end());

struct ConsoleRun {
    std::u16string shown;
    bool complete;
};

ConsoleRun RunOnConsole(TestConsole& console)
{
    bool complete = false;
    RunWithStdoutOn(console.Descriptor(), [&] { complete = ListCaptureDevices(); });
    return {console.Shown(), complete};
}

struct ConsoleCase : NamedCase {
    DeviceScript script;
    std::u16string shown;
    // Why the case cannot run on Windows, or null.
    const char* hostOnly = nullptr;
};

// The console misbehaves as the test says for as long as this lives.
class FaultyConsole {
public:
    explicit FaultyConsole(const ConsoleFaults& faults) { InjectConsoleFaults(faults); }
    ~FaultyConsole() { InjectConsoleFaults(ConsoleFaults()); }
    FaultyConsole(const FaultyConsole&) = delete;
    FaultyConsole& operator=(const FaultyConsole&) = delete;
};

ConsoleFaults TakingAtMost(DWORD units)
{
    ConsoleFaults faults;
    faults.mostUnitsPerWrite = units;
    return faults;
}

// A console that takes what it is given, or takes part of it and says so.
struct ConsoleKind : NamedCase {
    ConsoleFaults faults;
};

const ConsoleKind kWellBehaved {{"WellBehaved"}, ConsoleFaults()};
// The rest of a line follows in the next write, and nothing is lost.
const ConsoleKind kFiveUnitsAWrite {{"FiveUnitsAWrite"}, TakingAtMost(5)};

// Every test here writes to a console of its own, and stops at once without one.
template <typename Base>
class WithConsole : public Base {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(console.IsOpen()) << "no console: the Windows tests run with one (commands/run_windows_test.py)";
    }

    TestConsole console;
};

using ConsoleListing = WithConsole<testing::Test>;

class ConsoleListingTest : public WithConsole<testing::TestWithParam<std::tuple<ConsoleCase, ConsoleKind>>> {};

// Names/ConsoleListingTest.ShowsTheNamesAsTheDevicesGiveThem/NoDevices_OnFiveUnitsAWrite
struct CaseOnConsoleName {
    std::string operator()(const testing::TestParamInfo<std::tuple<ConsoleCase, ConsoleKind>>& info) const
    {
        return std::string(std::get<0>(info.param).name) + "_On" + std::get<1>(info.param).name;
    }
};

// Older consoles refuse a single write much larger than this.
const DWORD kMostUnitsPerWrite = 4096;

void ExpectWritesAConsoleTakes(const ConsoleWriteRecord& writes)
{
    EXPECT_LE(writes.largest, kMostUnitsPerWrite);
    EXPECT_EQ(writes.endingInsideAPair, 0U) << "a write cut a pair in two";
}

TEST_P(ConsoleListingTest, ShowsTheNamesAsTheDevicesGiveThem)
{
    const ConsoleCase& listing = std::get<0>(GetParam());
    ScriptedDeviceEnum devices(listing.script);
    FaultyConsole faulty(std::get<1>(GetParam()).faults);

    const ConsoleRun run = RunOnConsole(console);

    EXPECT_EQ(run.shown, OnConsole(listing.shown));
    EXPECT_TRUE(run.complete);
    ExpectWritesAConsoleTakes(ConsoleWrites());
    ExpectEveryObjectReleasedOnce(devices.Ledger());
    EXPECT_FALSE(ConversionFailurePending());
}

// One line more than a console takes in one write, ending in a pair that a
// chunk boundary would cut in two.
const std::u16string kPairAtChunkEnd = std::u16string(4095, u'x') + u"\U0001F3A5y";
const std::u16string kLongName(100000, u'x');

std::vector<ConsoleCase> NamesCases()
{
    return Where(
        std::vector<ConsoleCase> {ConsoleCase {{"NoDevices"}, Devices({}, {}), kConsoleSeparator},
            ConsoleCase {{"BothInEnumerationOrder"}, Devices({Named(u"Alpha"), Named(u"Beta")}, {Named(u"Gamma")}),
                u"Alpha\nBeta\n" + kConsoleSeparator + u"Gamma\n"},
            ConsoleCase {{"DescriptionOverFriendlyName"}, Devices({Described(Text(u"Front"), Text(u"USB Video"))}, {}),
                u"Front\n" + kConsoleSeparator},
            // Whatever the ANSI code page: Western, Cyrillic, CJK and beyond the BMP.
            ConsoleCase {{"EveryScript"},
                Devices({Named(u"Cam\u00E9ra \u20AC"), Named(u"\u041A\u0430\u043C\u0435\u0440\u0430 HD")},
                    {Named(u"\u5185\u8535\u30AB\u30E1\u30E9"), Named(u"\U0001F3A4 Mic")}),
                u"Cam\u00E9ra \u20AC\n\u041A\u0430\u043C\u0435\u0440\u0430 HD\n" + kConsoleSeparator
                    + u"\u5185\u8535\u30AB\u30E1\u30E9\n\U0001F3A4 Mic\n"},
            ConsoleCase {"EmptyAndNullNamesAreEmptyLines",
                Devices({Named(u""), Described(NullText(), Text(u"Unused")), Named(u"Next")}, {}),
                u"\n\nNext\n" + kConsoleSeparator},
            ConsoleCase {{"NameEndsAtNul"}, Devices({Named(std::u16string(u"Front\0Back", 10))}, {}),
                u"Front\n" + kConsoleSeparator},
            ConsoleCase {{"PairAtChunkEndIsWrittenWhole"}, Devices({Named(kPairAtChunkEnd)}, {}),
                kPairAtChunkEnd + u"\n" + kConsoleSeparator, "a line this long wraps on the screen the test reads"},
            ConsoleCase {{"LongName"}, Devices({Named(kLongName)}, {}), kLongName + u"\n" + kConsoleSeparator,
                "a line this long wraps on the screen the test reads"}},
        [](const ConsoleCase& c) { return !kWindows || c.hostOnly == nullptr; });
}

INSTANTIATE_TEST_SUITE_P(Names, ConsoleListingTest,
    testing::Combine(testing::ValuesIn(NamesCases()), testing::Values(kWellBehaved, kFiveUnitsAWrite)),
    CaseOnConsoleName());

// What could forge a line, drive the terminal or make a name display as
// another shows as '?'.
std::vector<ConsoleCase> ControlCharactersCases()
{
    return {ConsoleCase {{"LineBreaksCannotForgeDevices"}, Devices({Named(u"Real\r\nForged")}, {Named(u"Mic\n----")}),
                u"Real??Forged\n" + kConsoleSeparator + u"Mic?----\n"},
        ConsoleCase {{"C0AndDelete"},
            Devices({Named(u"A\tB\x1B[2JC\x7F"
                           u"D\x01"
                           u"E\x1F"
                           u" F")},
                {}),
            u"A?B?[2JC?D?E? F\n" + kConsoleSeparator},
        ConsoleCase {{"C1"},
            Devices({Named(u"A\u0080B\u0085C\u009B"
                           u"2JD\u009F"
                           u"E\u00A0")},
                {}),
            u"A?B?C?2JD?E\u00A0\n" + kConsoleSeparator},
        ConsoleCase {"BidirectionalControls",
            Devices({Named(u"Cam\u202Eevil\u202C \u202A\u202B\u202D \u2066\u2067\u2068\u2069 \u200F\u2029")}, {}),
            u"Cam?evil? ??? ???? \u200F\u2029\n" + kConsoleSeparator},
        ConsoleCase {"UnpairedSurrogates",
            Devices({Named(std::u16string {u'A', char16_t(0xD800), u'B', char16_t(0xDC00), char16_t(0xDFA5),
                        char16_t(0xD83C), u'C', char16_t(0xDFFF), u'D', char16_t(0xDBFF)})},
                {}),
            u"A?B???C?D?\n" + kConsoleSeparator},
        // The top of both halves' ranges, U+10FFFF, and the first unit past them.
        ConsoleCase {{"PairsUpToTheLast"}, Devices({Named(u"\U00010000 \U0010FFFF\uE000")}, {}),
            u"\U00010000 \U0010FFFF\uE000\n" + kConsoleSeparator}};
}

INSTANTIATE_TEST_SUITE_P(ControlCharacters, ConsoleListingTest,
    testing::Combine(testing::ValuesIn(ControlCharactersCases()), testing::Values(kWellBehaved, kFiveUnitsAWrite)),
    CaseOnConsoleName());

// On a console nothing is converted to the ANSI code page, so nothing there can fail.
TEST_F(ConsoleListing, NamesAreNotConverted)
{
    ScriptedDeviceEnum devices(Devices({Described(Unconvertible(u"Camera"), Missing())}, {}));

    const ConsoleRun run = RunOnConsole(console);

    EXPECT_EQ(run.shown, OnConsole(u"Camera\n" + kConsoleSeparator));
    EXPECT_TRUE(run.complete);
    EXPECT_TRUE(ConversionFailurePending()) << "the name went through the ANSI conversion";
    InjectConversionFailure(0, 0);
    ExpectEveryObjectReleasedOnce(devices.Ledger());
}

// The console takes a line in pieces of at most 4,096 units, and no piece
// ends between the halves of a pair. The screen the Windows tests read wraps
// a line this long, so the text is compared on the host only.
TEST_F(ConsoleListing, LongNameIsWrittenInPiecesThatKeepPairsWhole)
{
    // A pair starts at units 4,095 and 8,190, where the first two pieces would end.
    std::u16string name = u"xy";
    for (int i = 0; i < 1999; ++i) {
        name += u"abc\U0001F3A5";
    }
    name += u"abc";
    ASSERT_EQ(name.size(), 10000U);
    ScriptedDeviceEnum devices(Devices({Named(name)}, {}));
    FaultyConsole wellBehaved {ConsoleFaults()};

    const ConsoleRun run = RunOnConsole(console);

    EXPECT_TRUE(run.complete);
    const ConsoleWriteRecord writes = ConsoleWrites();
    ExpectWritesAConsoleTakes(writes);
    EXPECT_EQ(writes.writes, 4U) << "three pieces and the separator";
    if (!kWindows) {
        EXPECT_EQ(run.shown, OnConsole(name + u"\n" + kConsoleSeparator));
    }
    ExpectEveryObjectReleasedOnce(devices.Ledger());
}

// A console that fails a line: the run goes on through every device and
// release, and reports the lost line.
struct FailingConsoleCase : NamedCase {
    ConsoleFaults faults;
    DeviceScript script;
    std::u16string shown;
    DWORD writes;
    int propertyReads;
    bool complete;
};

ConsoleFaults EmptyWriteOnce()
{
    ConsoleFaults faults;
    faults.emptyWriteOnce = true;
    return faults;
}

ConsoleFaults RefusingAfter(int writes)
{
    ConsoleFaults faults;
    faults.writesBeforeRefusal = writes;
    return faults;
}

class FailingConsoleTest : public WithConsole<testing::TestWithParam<FailingConsoleCase>> {};

TEST_P(FailingConsoleTest, ReportsTheLostLines)
{
    const FailingConsoleCase& failing = GetParam();
    ScriptedDeviceEnum devices(failing.script);
    FaultyConsole faulty(failing.faults);

    const ConsoleRun run = RunOnConsole(console);

    EXPECT_EQ(run.complete, failing.complete);
    EXPECT_EQ(run.shown, OnConsole(failing.shown));
    EXPECT_EQ(ConsoleWrites().writes, failing.writes);
    EXPECT_EQ(devices.Ledger().propertyReads, failing.propertyReads);
    ExpectEveryObjectReleasedOnce(devices.Ledger());
}

std::vector<FailingConsoleCase> ConsoleListingCases()
{
    return {// A console that says it took nothing would be asked again for ever:
        // the line is given up at once (three writes, not more), the listing
        // goes on.
        FailingConsoleCase {{"EmptyWriteIsReportedAtOnce"}, EmptyWriteOnce(),
            Devices({Named(u"Camera")}, {Named(u"Microphone")}), kConsoleSeparator + u"Microphone\n", 3, 4, false},
        // The console refuses every write after the first.
        FailingConsoleCase {{"RefusedWritesAreReported"}, RefusingAfter(1),
            Devices({Named(u"Camera")}, {Named(u"Microphone"), Named(u"Line In")}), u"Camera\n", 4, 6, false}};
}

INSTANTIATE_TEST_SUITE_P(ConsoleListing, FailingConsoleTest, testing::ValuesIn(ConsoleListingCases()), CaseName());

#ifndef _WIN32
// Host only: a terminal that has gone, which Windows has no counterpart of.
// The terminal goes away as the audio devices are enumerated, after the
// video devices and the separator: the run goes on through every device and
// release, and reports the lost lines.
TEST_F(ConsoleListing, WriteFailureIsReported)
{
    DeviceScript script = Devices({Named(u"Camera")}, {Named(u"Microphone"), Named(u"Line In")});
    script.audio.onEnumerate = [&] { console.Hangup(); };
    ScriptedDeviceEnum devices(script);

    bool complete = true;
    RunWithStdoutOn(console.Descriptor(), [&] { complete = ListCaptureDevices(); });

    EXPECT_FALSE(complete);
    EXPECT_EQ(devices.Ledger().propertyReads, 6);
    ExpectEveryObjectReleasedOnce(devices.Ledger());
}
#endif

} // namespace
