// The Windows tests start with a console of their own: under Wine, a process
// whose standard input is a terminal gets one from a console host that Wine
// starts with it. When that host ends while the process starts, the process
// has none, and every console case would fail alike, as if the program were at
// fault. The run says once what happened instead, and ends before any case
// runs, with exit status 1: GoogleTest never reaches the end of its run, so
// commands/run_windows_test.py fails it with its report of what Wine said. A
// fatal failure here would have GoogleTest mark every case skipped, and CTest
// counts a skipped case (gtest_discover_tests' skip expression) as no failure.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "test_console.h"

namespace {

class ConsoleAtStart : public ::testing::Environment {
public:
    void SetUp() override
    {
        const TestConsole console;
        if (console.IsOpen()) {
            return;
        }
        std::fputs("no console: the process started without one, so no case runs. Wine gives one to a process "
                   "whose standard input is a terminal, unless its console host ends as it starts; "
                   "commands/run_windows_test.py starts the tests that way.\n",
            stdout);
        std::fflush(stdout);
        std::exit(EXIT_FAILURE);
    }
};

const ::testing::Environment* const consoleAtStart = ::testing::AddGlobalTestEnvironment(new ConsoleAtStart);

} // namespace
