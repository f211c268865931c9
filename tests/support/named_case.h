// The cases of a table-driven test are named: the name is what GoogleTest
// prints of a case and the suffix of the test it runs.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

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
