// What every run of the listing must leave behind in the scripted device
// enumerator's ledger.
#pragma once

#include "scripted_device_enum.h"

#include <gtest/gtest.h>

inline void ExpectEveryObjectReleasedOnce(const ObjectLedger& ledger)
{
    EXPECT_EQ(ledger.live, 0) << "objects still alive";
    EXPECT_EQ(ledger.releases, ledger.created + ledger.addRefs) << "references not released exactly once";
    EXPECT_EQ(ledger.callsOutsideApartment, 0) << "calls made outside the COM apartment";
    EXPECT_EQ(ledger.misuses, 0) << "calls with unexpected arguments";
}
