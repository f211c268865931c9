// The Windows tests start with a console of their own: under Wine, a process
// whose standard input is a terminal gets one from a console host that Wine
// starts with it. When that host ends while the process starts, the process
// has none, and every console case would fail alike, as if the program were at
// fault. The run says once what happened instead, and runs no case.
#include <gtest/gtest.h>

#include "test_console.h"

namespace {

class ConsoleAtStart : public ::testing::Environment {
public:
    void SetUp() override
    {
        const TestConsole console;
        ASSERT_TRUE(console.IsOpen()) << "no console: the process started without one, so no case runs. Wine gives "
                                         "one to a process whose standard input is a terminal, unless its console "
                                         "host ends as it starts; harness/run.py starts the tests that way.";
    }
};

const ::testing::Environment* const consoleAtStart = ::testing::AddGlobalTestEnvironment(new ConsoleAtStart);

} // namespace
