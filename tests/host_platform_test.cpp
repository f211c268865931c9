// The host's stand-in for the Windows platform behaves as the program
// expects Windows to.
#include "platform.h"

#include "named_case.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The length is passed explicitly because the text holds a NUL at index 2; a count that stopped
// there would give 2 instead of 5.
TEST(Bstr, IsLengthPrefixedAndMayHoldNul)
{
    const std::u16string text(u"ab\0cd", 5);
    BSTR value = SysAllocStringLen(text.data(), 5);

    ASSERT_NE(value, nullptr);
    EXPECT_EQ(SysStringLen(value), 5U);
    EXPECT_EQ(std::u16string(value, 5), text);
    // The terminator lies just past the counted length, so index 5 may be read.
    EXPECT_EQ(value[5], 0);
    EXPECT_EQ(SysStringLen(nullptr), 0U);
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    SysFreeString(value);
    SysFreeString(nullptr);
}

TEST(Variant, ClearFreesTheStringAndEmptiesIt)
{
    VARIANT variant;
    VariantInit(&variant);
    EXPECT_EQ(variant.vt, VT_EMPTY);
    variant.vt = VT_BSTR;
    variant.bstrVal = SysAllocString(u"Camera");

    EXPECT_EQ(VariantClear(&variant), S_OK);
    EXPECT_EQ(variant.vt, VT_EMPTY);
}

// Pairs a UTF-16 text with the bytes it must become, the terminating NUL left out.
struct Conversion : NamedCase {
    std::u16string input;
    std::string expected;
};

class AnsiCodePageTest : public testing::TestWithParam<Conversion> {};

TEST_P(AnsiCodePageTest, AsksTheSizeThenConverts)
{
    const Conversion& conversion = GetParam();
    // With -1 the source runs to its NUL and the size includes that NUL, so "Camera" gives 7.
    const int size = WideCharToMultiByte(CP_ACP, 0, conversion.input.c_str(), -1, nullptr, 0, nullptr, nullptr);
    ASSERT_EQ(size, static_cast<int>(conversion.expected.size()) + 1);

    // The filler shows up in the comparison if any byte, the terminator included, is left
    // unwritten.
    std::string buffer(static_cast<size_t>(size), '#');
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, conversion.input.c_str(), -1, &buffer[0], size, nullptr, nullptr), size);
    EXPECT_EQ(buffer, conversion.expected + '\0');

    // A buffer size of 0 asks for the size, so only a longer text can be cut short.
    if (size > 1) {
        // Clearing the error first ensures the code checked below comes from this call.
        SetLastError(0);
        EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, conversion.input.c_str(), -1, &buffer[0], size - 1, nullptr, nullptr), 0);
        EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    }
}

// Each surrogate without a partner becomes U+FFFD, the three bytes EF BF BD, while the pair for
// U+10FFFF becomes four bytes.
INSTANTIATE_TEST_SUITE_P(Utf8, AnsiCodePageTest,
    testing::Values(Conversion{{"Empty"}, u"", ""}, Conversion{{"Ascii"}, u"Camera", "Camera"},
        Conversion{{"TwoAndThreeBytes"}, u"\u00E9\u20AC", "\xC3\xA9\xE2\x82\xAC"},
        Conversion{{"LastCodePoint"}, u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
        Conversion{{"SurrogatesInWrongOrder"}, std::u16string{char16_t(0xDC00), char16_t(0xD800)}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        Conversion{{"LoneHighSurrogateAtEnd"}, std::u16string{char16_t(0xD83C)}, "\xEF\xBF\xBD"}), CaseName());

// Each call sets a single argument that UTF-8 conversion rejects, so the error can be tied to that
// argument; the buffer itself has room for the result.
TEST(AnsiCodePage, RefusesWhatCodePage65001Refuses)
{
    char buffer[8];
    BOOL usedDefault = 0;
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"a", -1, buffer, 8, "?", nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"a", -1, buffer, 8, nullptr, &usedDefault), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0x400, u"a", -1, buffer, 8, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FLAGS);
}

// Refuses every interface, so it cannot act as a class factory. It lives on the test's stack and
// starts with one reference for the test, so Release only counts down and never deletes.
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

TEST(ComRuntime, CreatesOnlyRegisteredClassesInsideTheApartment)
{
    // Pointing the variable at itself makes it non-null, so the null check below proves the failed
    // call cleared it.
    void* object = &object;
    EXPECT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum, &object),
        CO_E_NOTINITIALIZED);
    EXPECT_EQ(object, nullptr);

    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    // S_FALSE still counts as an initialisation, which is why CoUninitialize is called twice at
    // the end.
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    object = &object;
    EXPECT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum, &object),
        REGDB_E_CLASSNOTREG);
    EXPECT_EQ(object, nullptr);

    // A class object must be a class factory; the table holds a reference until revoked.
    NoInterfaces classObject;
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(CLSID_SystemDeviceEnum, &classObject, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
    EXPECT_EQ(classObject.references, 2U);
    // The class is found this time, so the error comes from its QueryInterface, not from a missing
    // registration.
    EXPECT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum, &object),
        E_NOINTERFACE);
    EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
    EXPECT_EQ(classObject.references, 1U);
    EXPECT_EQ(CoRevokeClassObject(cookie), CO_E_OBJNOTREG);

    CoUninitialize();
    CoUninitialize();
    APTTYPE type;
    APTTYPEQUALIFIER qualifier;
    EXPECT_EQ(CoGetApartmentType(&type, &qualifier), CO_E_NOTINITIALIZED);
}

} // namespace
