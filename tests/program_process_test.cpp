// The built program as a process: what it writes to standard output and the
// status it exits with.
#include "separator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct ProcessRun {
    std::string output;
    int exitStatus;
};

// Starts the program with `arguments`; its standard output goes to `descriptor`,
// or to a pipe that is read back when `descriptor` is negative.
ProcessRun RunProgram(const std::vector<std::string>& arguments, int descriptor)
{
    int ends[2] = {-1, -1};
    if (descriptor < 0 && ::pipe(ends) != 0) {
        return {"", -1};
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(descriptor < 0 ? ends[1] : descriptor, STDOUT_FILENO);
        std::vector<char*> argv{const_cast<char*>(LIST_CAPTURE_DEVICES_PROGRAM)};
        for (const std::string& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ProcessRun run{"", -1};
    if (descriptor < 0) {
        ::close(ends[1]);
        char chunk[4096];
        ssize_t got;
        while ((got = ::read(ends[0], chunk, sizeof chunk)) > 0) {
            run.output.append(chunk, static_cast<size_t>(got));
        }
        ::close(ends[0]);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

// No device enumerator is registered on the host: the listing is the separator alone.
TEST(Program, IgnoresArgumentsAndExitsZero)
{
    for (const std::vector<std::string>& arguments :
        {std::vector<std::string>{}, {"--help"}, {"-video", "audio", ""}, {"/?", std::string(10000, 'a')}}) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        const ProcessRun run = RunProgram(arguments, -1);
        EXPECT_EQ(run.output, kSeparator);
        EXPECT_EQ(run.exitStatus, 0);
    }
}

TEST(Program, FullDiskGivesExitStatusOne)
{
    const int full = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);

    const ProcessRun run = RunProgram({"--ignored"}, full);
    ::close(full);

    EXPECT_EQ(run.exitStatus, 1);
}

} // namespace
