// The built program as a process: what it writes to standard output and the
// status it exits with. No device enumerator is registered on the host, so
// the listing is the separator alone.
#include "separator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Starts the program with `arguments` and standard output on `descriptor`;
// returns its exit status.
int RunProgram(const std::vector<std::string>& arguments, int descriptor)
{
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(descriptor, STDOUT_FILENO);
        std::vector<char*> argv {const_cast<char*>(LIST_CAPTURE_DEVICES_PROGRAM)};
        for (const std::string& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string ReadAll(int descriptor)
{
    std::string bytes;
    char chunk[4096];
    ssize_t got = 0;
    while ((got = ::read(descriptor, chunk, sizeof chunk)) > 0) {
        bytes.append(chunk, static_cast<size_t>(got));
    }
    return bytes;
}

TEST(Program, IgnoresArgumentsAndExitsZero)
{
    for (const std::vector<std::string>& arguments :
        {std::vector<std::string> {}, {"--help"}, {"-video", "audio", ""}, {"/?", std::string(10000, 'a')}}) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);

        const int status = RunProgram(arguments, ends[1]);
        ::close(ends[1]);
        const std::string output = ReadAll(ends[0]);
        ::close(ends[0]);

        EXPECT_EQ(output, kSeparator);
        EXPECT_EQ(status, 0);
    }
}

TEST(Program, FullDiskGivesExitStatusOne)
{
    const int full = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);

    const int status = RunProgram({"--ignored"}, full);
    ::close(full);

    EXPECT_EQ(status, 1);
}

// A terminal is the program's console: the line goes there as UTF-8 text,
// ended with CR LF, as it would on a Windows console.
TEST(Program, WritesToATerminalAsAConsole)
{
    int reader = -1;
    int terminal = -1;
    ASSERT_EQ(::openpty(&reader, &terminal, nullptr, nullptr, nullptr), 0);
    termios mode {};
    ::tcgetattr(terminal, &mode);
    ::cfmakeraw(&mode);
    ::tcsetattr(terminal, TCSANOW, &mode);

    const int status = RunProgram({}, terminal);
    ::close(terminal);
    // Read until EIO: every end of the terminal is closed.
    const std::string shown = ReadAll(reader);
    ::close(reader);

    EXPECT_EQ(shown, kSeparator.substr(0, kSeparator.size() - 1) + "\r\n");
    EXPECT_EQ(status, 0);
}

TEST(Program, TerminalThatIsGoneGivesExitStatusOne)
{
    int reader = -1;
    int terminal = -1;
    ASSERT_EQ(::openpty(&reader, &terminal, nullptr, nullptr, nullptr), 0);
    ::close(reader);

    const int status = RunProgram({}, terminal);
    ::close(terminal);

    EXPECT_EQ(status, 1);
}

} // namespace
