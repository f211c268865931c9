// What the program relies on the platform to do, stated once and run on both:
// against the host's stand-in and, built for Windows, against the real COM
// runtime, OLE Automation, code-page conversion and console under Wine. A
// stand-in that drifts from the platform it stands for fails here on one
// side only.
#include <windows.h>
#include <dshow.h>
#include <io.h>

#include "named_case.h"
#include "portable.h"
#include "stdout_capture.h"
#include "test_console.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

namespace {

TEST(Bstr, IsLengthPrefixedAndMayHoldNul)
{
    const std::u16string text(u"ab\0cd", 5);
    BSTR value = SysAllocStringLen(Ole(text.data()), 5);

    ASSERT_NE(value, nullptr);
    EXPECT_EQ(SysStringLen(value), 5U);
    EXPECT_EQ(std::memcmp(value, text.data(), 5 * sizeof(OLECHAR)), 0);
    EXPECT_EQ(value[5], 0);
    // The 32-bit word before the text counts its bytes, the terminating NUL left out.
    uint32_t byteCount = 0;
    std::memcpy(&byteCount, reinterpret_cast<const char*>(value) - sizeof byteCount, sizeof byteCount);
    EXPECT_EQ(byteCount, 10U);
    EXPECT_EQ(SysStringLen(nullptr), 0U);
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    SysFreeString(value);
    SysFreeString(nullptr);
}

// Each kind of value the listing meets in a property: clearing empties it.
TEST(Variant, ClearEmptiesEveryKindTheListingMeets)
{
    VARIANT variant {};
    variant.vt = VT_I4;
    VariantInit(&variant);
    EXPECT_EQ(variant.vt, VT_EMPTY);
    EXPECT_EQ(VariantClear(&variant), S_OK);
    EXPECT_EQ(variant.vt, VT_EMPTY);

    variant.vt = VT_BSTR;
    variant.bstrVal = SysAllocString(Ole(u"Camera"));
    EXPECT_EQ(VariantClear(&variant), S_OK);
    EXPECT_EQ(variant.vt, VT_EMPTY);

    variant.vt = VT_BSTR;
    variant.bstrVal = nullptr;
    EXPECT_EQ(VariantClear(&variant), S_OK);
    EXPECT_EQ(variant.vt, VT_EMPTY);

    variant.vt = VT_I4;
    variant.lVal = 7;
    EXPECT_EQ(VariantClear(&variant), S_OK);
    EXPECT_EQ(variant.vt, VT_EMPTY);
}

// The bytes of each text in each ANSI code page the tests run in: 65001
// (UTF-8) on the host, 1252 and 932 under Wine. A code page without an entry
// has nothing to say about that text.
struct Conversion : NamedCase {
    std::u16string input;
    std::map<unsigned, std::string> expected;
};

class AnsiCodePageTest : public testing::TestWithParam<Conversion> {};

TEST_P(AnsiCodePageTest, AsksTheSizeThenConverts)
{
    const Conversion& conversion = GetParam();
    const auto expected = conversion.expected.find(AnsiCodePage());
    ASSERT_NE(expected, conversion.expected.end());
    const OLECHAR* input = Ole(conversion.input.c_str());
    const int size = WideCharToMultiByte(CP_ACP, 0, input, -1, nullptr, 0, nullptr, nullptr);
    ASSERT_EQ(size, static_cast<int>(expected->second.size()) + 1);

    std::string buffer(static_cast<size_t>(size), '#');
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, input, -1, &buffer[0], size, nullptr, nullptr), size);
    EXPECT_EQ(buffer, expected->second + '\0');

    // A buffer size of 0 asks for the size, so only a longer text can be cut short.
    if (size > 1) {
        SetLastError(0);
        EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, input, -1, &buffer[0], size - 1, nullptr, nullptr), 0);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    }
}

std::vector<Conversion> CodePagesCases()
{
    return Where(
        std::vector<Conversion> {Conversion {{"Empty"}, u"", {{65001, ""}, {1252, ""}, {932, ""}}},
            Conversion {{"Ascii"}, u"Camera", {{65001, "Camera"}, {1252, "Camera"}, {932, "Camera"}}},
            Conversion {{"AccentAndEuroSign"}, u"\u00E9\u20AC", {{65001, "\xC3\xA9\xE2\x82\xAC"}, {1252, "\xE9\x80"}}},
            Conversion {{"Katakana"}, u"\u30AB\u30E1\u30E9",
                {{65001, "\xE3\x82\xAB\xE3\x83\xA1\xE3\x83\xA9"}, {1252, "???"}, {932, "\x83\x4A\x83\x81\x83\x89"}}},
            Conversion {{"LastCodePoint"}, u"\U0010FFFF", {{65001, "\xF4\x8F\xBF\xBF"}, {1252, "??"}, {932, "??"}}},
            Conversion {{"SurrogatesInWrongOrder"}, std::u16string {char16_t(0xDC00), char16_t(0xD800)},
                {{65001, "\xEF\xBF\xBD\xEF\xBF\xBD"}, {1252, "??"}, {932, "??"}}},
            Conversion {{"LoneHighSurrogateAtEnd"}, std::u16string {char16_t(0xD83C)},
                {{65001, "\xEF\xBF\xBD"}, {1252, "?"}, {932, "?"}}}},
        [](const Conversion& c) { return c.expected.count(AnsiCodePage()) != 0; });
}

INSTANTIATE_TEST_SUITE_P(CodePages, AnsiCodePageTest, testing::ValuesIn(CodePagesCases()), CaseName());

#ifndef _WIN32
// Host only: only code page 65001 refuses a default character and its flag,
// and only the host has it as its ANSI code page.
TEST(AnsiCodePage, RefusesWhatCodePage65001Refuses)
{
    char buffer[8];
    BOOL usedDefault = 0;
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, Ole(u"a"), -1, buffer, 8, "?", nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, Ole(u"a"), -1, buffer, 8, nullptr, &usedDefault), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0x400, Ole(u"a"), -1, buffer, 8, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));
}
#endif

class NoInterfaces final : public IUnknown {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppvObject) override
    {
        *ppvObject = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    ULONG STDMETHODCALLTYPE Release() override { return --references; }
    ULONG references = 1;
};

// A class no system registers.
const CLSID kUnregisteredClass = {0x6D1B0C52, 0x3C5E, 0x4F0B, {0x9A, 0x41, 0x5C, 0x0E, 0x7D, 0x21, 0xB8, 0x3F}};

TEST(ComRuntime, CreatesOnlyRegisteredClassesInsideTheApartment)
{
    void* object = static_cast<void*>(&object);
    EXPECT_EQ(CoCreateInstance(kUnregisteredClass, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum, &object),
        CO_E_NOTINITIALIZED);
    EXPECT_EQ(object, nullptr);

    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    object = static_cast<void*>(&object);
    EXPECT_EQ(CoCreateInstance(kUnregisteredClass, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum, &object),
        REGDB_E_CLASSNOTREG);
    EXPECT_EQ(object, nullptr);

    // A class object must be a class factory; the table holds a reference until revoked.
    NoInterfaces classObject;
    DWORD cookie = 0;
    ASSERT_EQ(
        CoRegisterClassObject(kUnregisteredClass, &classObject, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
        S_OK);
    EXPECT_EQ(classObject.references, 2U);
    EXPECT_EQ(CoCreateInstance(kUnregisteredClass, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum, &object),
        E_NOINTERFACE);
    EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
    EXPECT_EQ(classObject.references, 1U);
    EXPECT_EQ(CoRevokeClassObject(cookie), E_INVALIDARG);

    // Registered in the apartment, revoked when it is left.
    ASSERT_EQ(
        CoRegisterClassObject(kUnregisteredClass, &classObject, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
        S_OK);
    EXPECT_EQ(classObject.references, 2U);
    CoUninitialize();
    CoUninitialize();
    EXPECT_EQ(classObject.references, 1U);
    EXPECT_EQ(
        CoRegisterClassObject(kUnregisteredClass, &classObject, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
        CO_E_NOTINITIALIZED);
    APTTYPE type {};
    APTTYPEQUALIFIER qualifier {};
    EXPECT_EQ(ApartmentType(&type, &qualifier), CO_E_NOTINITIALIZED);
}

HANDLE HandleOf(int descriptor)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
}

// Standard output is a console exactly when GetConsoleMode succeeds on the
// handle behind its descriptor.
TEST(Console, OnlyAConsoleHasAConsoleMode)
{
    TestConsole console;
    ASSERT_TRUE(console.IsOpen()) << "no console: the Windows tests run with one (commands/run_windows_test.py)";
    DWORD mode = 0;
    EXPECT_TRUE(GetConsoleMode(HandleOf(console.Descriptor()), &mode));

    int pipe[2];
    ASSERT_TRUE(OpenPipe(pipe));
    const int null = OpenNullDevice();
    ASSERT_GE(null, 0);
    std::FILE* file = OpenTemporaryFile();
    if (file == nullptr) {
        FAIL() << "no temporary file";
    }
    const struct {
        const char* name;
        int descriptor;
    } others[] = {{"pipe", pipe[1]}, {"file", fileno(file)}, {"null device", null}};
    for (const auto& other : others) {
        SCOPED_TRACE(other.name);
        EXPECT_FALSE(GetConsoleMode(HandleOf(other.descriptor), &mode));
    }
    CloseDescriptor(pipe[0]);
    CloseDescriptor(pipe[1]);
    CloseDescriptor(null);
    std::fclose(file);

    // A closed descriptor has no handle, and so no console either.
    EXPECT_EQ(_get_osfhandle(pipe[1]), -1);
}

// The console takes UTF-16 text whole, a pair beyond the BMP included, and
// says so; CR LF ends a line.
TEST(Console, WriteConsoleWShowsTheTextItIsGiven)
{
    TestConsole console;
    ASSERT_TRUE(console.IsOpen()) << "no console: the Windows tests run with one (commands/run_windows_test.py)";
    const std::u16string text = u"Cam\u00E9ra \u041A\u0430\u043C \u5185\u8535 \U0001F3A5\r\nnext";

    DWORD written = 0;
    ASSERT_TRUE(WriteConsoleW(console.Handle(), Ole(text.c_str()), static_cast<DWORD>(text.size()), &written, nullptr));

    EXPECT_EQ(written, text.size());
    EXPECT_EQ(console.Shown(), text);
}

#ifndef _WIN32
// Host only: a Windows console cannot be made to refuse a write on purpose.
TEST(Console, WriteConsoleWFailsOnceTheTerminalIsGone)
{
    TestConsole console;
    ASSERT_TRUE(console.IsOpen());
    console.Hangup();

    DWORD written = 1;
    EXPECT_FALSE(WriteConsoleW(console.Handle(), u"gone", 4, &written, nullptr));
    EXPECT_EQ(written, 0U);
}
#endif

} // namespace
