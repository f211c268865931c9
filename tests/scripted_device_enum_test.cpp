// The scripted device enumerator fails a test loudly where the listing calls
// what it must not: each such call is a misuse in the ledger, which every
// listing test requires to stay at zero.
#include "scripted_device_enum.h"

#include <gtest/gtest.h>

namespace {

TEST(ScriptedDeviceEnum, RecordsCallsTheListingMustNotMake)
{
    ScriptedDeviceEnum devices(Devices({Named(u"Camera")}, {}));
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    ICreateDevEnum* enumerator = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                  reinterpret_cast<void**>(&enumerator)),
        S_OK);
    IEnumMoniker* monikers = nullptr;
    enumerator->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &monikers, 0);
    ASSERT_NE(monikers, nullptr);
    IMoniker* moniker = nullptr;
    ASSERT_EQ(monikers->Next(1, &moniker, nullptr), S_OK);
    EXPECT_EQ(devices.Ledger().misuses, 0);

    EXPECT_EQ(monikers->Reset(), E_NOTIMPL);
    EXPECT_EQ(moniker->Hash(nullptr), E_NOTIMPL);
    EXPECT_EQ(monikers->Next(2, &moniker, nullptr), E_INVALIDARG);
    EXPECT_EQ(devices.Ledger().misuses, 3);

    moniker->Release();
    monikers->Release();
    enumerator->Release();
    CoUninitialize();
}

} // namespace
