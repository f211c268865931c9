// Runs a piece of the program with file descriptor 1 pointed elsewhere, so
// that a test sees the bytes the process really writes to standard output.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

// Returns every byte written to file descriptor 1 while `body` ran.
std::string CaptureStdout(const std::function<void()>& body);

// Runs `body` with file descriptor 1 as a copy of `descriptor`, or closed
// when `descriptor` is negative.
void RunWithStdoutOn(int descriptor, const std::function<void()>& body);

// A temporary file, open for reading and writing and deleted once closed,
// that test programs running side by side never share; nullptr on failure.
std::FILE* OpenTemporaryFile();

// A pipe: ends[0] reads, ends[1] writes.
bool OpenPipe(int ends[2]);

// A descriptor on /dev/null, or on Windows' NUL, for writing.
int OpenNullDevice();

// The bytes waiting in a pipe, without waiting for more.
std::string ReadWaiting(int descriptor);

void CloseDescriptor(int descriptor);
