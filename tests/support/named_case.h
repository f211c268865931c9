// The cases of a table-driven test are named: the name is what GoogleTest
// prints of a case and the suffix of the test it runs.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

struct NamedCase {
    const char* name;
};

// Found through the base class, so every case prints as its name, not as raw bytes.
inline std::ostream& operator<<(std::ostream& out, const NamedCase& namedCase)
{
    return out << namedCase.name;
}

// INSTANTIATE_TEST_SUITE_P(Prefix, Test, testing::Values(...), CaseName());
struct CaseName {
    template <typename Case>
    std::string operator()(const testing::TestParamInfo<Case>& info) const
    {
        return info.param.name;
    }
};

// The cases of a table that hold where the tests run: a table may have cases
// for one platform or code page only, and says why beside them. Cases left
// out are not instantiated rather than skipped: a skipped test crashes
// GoogleTest in the 32-bit Windows build under Wine.
template <typename Case, typename Predicate>
std::vector<Case> Where(std::vector<Case> table, Predicate holdsHere)
{
    table.erase(std::remove_if(table.begin(), table.end(), [&](const Case& c) { return !holdsHere(c); }), table.end());
    return table;
}
