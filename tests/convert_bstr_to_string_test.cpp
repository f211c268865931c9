// The BSTR-to-ANSI conversion that the program and the MinGW build share.
#include <windows.h>
#include <comdef.h>

#include "seams.h"

#include "named_case.h"
#include "portable.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// Owns the BSTR and frees it on scope exit, also when the conversion throws. It must not be
// copied, since both copies would free the same string.
struct Bstr {
    explicit Bstr(const std::u16string& text)
        : value(SysAllocStringLen(Ole(text.data()), static_cast<UINT>(text.size())))
    {
    }
    ~Bstr() { SysFreeString(value); }
    BSTR value;
};

TEST(ConvertBSTRToString, NullGivesNull)
{
    EXPECT_EQ(_com_util::ConvertBSTRToString(nullptr), nullptr);
}

TEST(ConvertBSTRToString, ConvertsUpToTheFirstNul)
{
    // The length is given because the plain literal would end at its first NUL: 6 units, the NUL
    // and 4 more make 11.
    const Bstr text(std::u16string(u"Camera\0tail", 11));

    // The caller owns the result, an array that needs delete[].
    std::unique_ptr<char[]> converted(_com_util::ConvertBSTRToString(text.value));

    ASSERT_NE(converted, nullptr);
    EXPECT_STREQ(converted.get(), "Camera");
}

struct ConversionFailure : NamedCase {
    // How many conversion calls succeed before the injected failure: 0 hits the size query, 1 the
    // conversion after it.
    unsigned callsFirst;
    DWORD lastError;
    HRESULT expected;
};

class ConversionFailureTest : public testing::TestWithParam<ConversionFailure> {};

// Whether the size query or the conversion itself fails, the error carries
// HRESULT_FROM_WIN32 of the last error and nothing is leaked.
TEST_P(ConversionFailureTest, RaisesComErrorFromLastError)
{
    const ConversionFailure& failure = GetParam();
    const Bstr text(u"Camera");
    InjectConversionFailure(failure.lastError, failure.callsFirst);

    try {
        delete[] _com_util::ConvertBSTRToString(text.value);
        // Reached only if nothing was thrown; the delete[] above has then freed the result.
        ADD_FAILURE() << "no _com_error raised";
    } catch (const _com_error& error) {
        EXPECT_EQ(error.Error(), failure.expected);
    }
    // A failure still pending would mean the intended call was never made, and it would strike a
    // later test.
    EXPECT_FALSE(ConversionFailurePending());
}

std::vector<ConversionFailure> BothCallsCases()
{
    return {ConversionFailure {{"SizeQuery"}, 0, ERROR_NO_UNICODE_TRANSLATION, static_cast<HRESULT>(0x80070459)},
        ConversionFailure {{"Conversion"}, 1, ERROR_INSUFFICIENT_BUFFER, static_cast<HRESULT>(0x8007007A)},
        ConversionFailure {{"CodeAlreadyAnHresult"}, 0, 0x8007000EUL, E_OUTOFMEMORY},
        ConversionFailure {{"HighBitsDropped"}, 0, 0x12345678UL, static_cast<HRESULT>(0x80075678)}};
}

INSTANTIATE_TEST_SUITE_P(BothCalls, ConversionFailureTest, testing::ValuesIn(BothCallsCases()), CaseName());

} // namespace
