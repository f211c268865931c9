// A console that a test writes to and reads back: on the host a
// pseudo-terminal in raw mode, as Wine gives a program whose standard output
// is a terminal; on Windows the process's own console, which the Windows
// tests are started with (harness/googletest.py), cleared and made wide
// enough that a line of a test does not wrap.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

struct ConsoleState;

class TestConsole {
public:
    TestConsole();
    ~TestConsole();
    TestConsole(const TestConsole&) = delete;
    TestConsole& operator=(const TestConsole&) = delete;

    // Whether there is a console: false on Windows in a process without one.
    bool IsOpen() const;
    HANDLE Handle() const;
    // A run-time file descriptor on the console, to point standard output at.
    int Descriptor() const;
    // The text shown since the console was opened, line ends as CR LF.
    std::u16string Shown();

#ifndef _WIN32
    // Closes the terminal's other end: every later write fails, as on a
    // terminal that has gone.
    void Hangup();
#endif

private:
    std::unique_ptr<ConsoleState> state_;
};
