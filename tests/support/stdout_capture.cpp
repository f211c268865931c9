#include "stdout_capture.h"

#include <cstdio>
#include <iostream>
#include <stdexcept>

#include <unistd.h>

namespace {

// Points file descriptor 1 at `target` (closed when negative) for the
// duration of `body`. Each run starts with healthy streams, as a new process
// would: a failed write in an earlier test must not silence this one.
void Redirect(int target, const std::function<void()>& body)
{
    std::fflush(stdout);
    std::cout.clear();
    std::wcout.clear();
    const int saved = ::dup(STDOUT_FILENO);
    if (saved < 0) {
        throw std::runtime_error("cannot save standard output");
    }
    if (target >= 0) {
        ::dup2(target, STDOUT_FILENO);
    } else {
        ::close(STDOUT_FILENO);
    }
    body();
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    std::cout.clear();
    std::wcout.clear();
}

} // namespace

std::string CaptureStdout(const std::function<void()>& body)
{
    std::FILE* file = std::tmpfile();
    if (file == nullptr) {
        throw std::runtime_error("cannot create a file for standard output");
    }
    Redirect(::fileno(file), body);
    std::string bytes;
    char chunk[65536];
    ::lseek(::fileno(file), 0, SEEK_SET);
    ssize_t got;
    while ((got = ::read(::fileno(file), chunk, sizeof chunk)) > 0) {
        bytes.append(chunk, static_cast<size_t>(got));
    }
    std::fclose(file);
    return bytes;
}

void RunWithStdoutOn(int descriptor, const std::function<void()>& body)
{
    Redirect(descriptor, body);
}
