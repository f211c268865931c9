#include "stdout_capture.h"

#include <cstdio>
#include <iostream>
#include <stdexcept>

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

// The descriptor calls, by the names each run time gives them.
namespace descriptors {
#ifdef _WIN32
inline int dup(int descriptor)
{
    return _dup(descriptor);
}
inline int dup2(int from, int to)
{
    return _dup2(from, to);
}
inline int close(int descriptor)
{
    return _close(descriptor);
}
inline int read(int descriptor, char* buffer, unsigned size)
{
    return _read(descriptor, buffer, size);
}
inline long lseek(int descriptor, long offset, int origin)
{
    return _lseek(descriptor, offset, origin);
}
inline int fileno(std::FILE* file)
{
    return _fileno(file);
}
const int kStdout = 1;
#else
using ::close;
using ::dup;
using ::dup2;
using ::fileno;
using ::lseek;
// The result fits an int, since the caller asks for at most 65536 bytes at a time.
inline int read(int descriptor, char* buffer, unsigned size)
{
    return static_cast<int>(::read(descriptor, buffer, size));
}
const int kStdout = STDOUT_FILENO;
#endif
} // namespace descriptors

namespace {

// Points file descriptor 1 at `target` (closed when negative) for the
// duration of `body`. Each run starts with healthy streams, as a new process
// would: a failed write in an earlier test must not silence this one.
void Redirect(int target, const std::function<void()>& body)
{
    // Text buffered earlier must leave now, or it would end up in the target.
    std::fflush(stdout);
    std::cout.clear();
    std::wcout.clear();
    const int saved = descriptors::dup(descriptors::kStdout);
    if (saved < 0) {
        throw std::runtime_error("cannot save standard output");
    }
    if (target >= 0) {
        descriptors::dup2(target, descriptors::kStdout);
#ifdef _WIN32
        // A program's standard output is in text mode, whatever it points at.
        _setmode(descriptors::kStdout, _O_TEXT);
#endif
    } else {
        descriptors::close(descriptors::kStdout);
    }
    body();
    // Flushed while descriptor 1 still points at the target; after the next line, buffered output
    // would go to the original instead.
    std::fflush(stdout);
    // This also reopens descriptor 1 when it was closed for the run. The saved copy is then no
    // longer needed.
    descriptors::dup2(saved, descriptors::kStdout);
    descriptors::close(saved);
    std::cout.clear();
    std::wcout.clear();
}

} // namespace

#ifdef _WIN32
// The run time's tmpfile chooses a name first and makes the file under it
// later, so test programs side by side can take the same name, and one of
// them gets no file. GetTempFileNameW makes the file as it chooses the name.
std::FILE* OpenTemporaryFile()
{
    wchar_t folder[MAX_PATH + 1];
    wchar_t name[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    if (length == 0 || length > MAX_PATH || GetTempFileNameW(folder, L"out", 0, name) == 0) {
        return nullptr;
    }
    const int descriptor = _wopen(name, _O_RDWR | _O_BINARY | _O_TEMPORARY);
    if (descriptor < 0) {
        DeleteFileW(name);
        return nullptr;
    }
    std::FILE* file = _fdopen(descriptor, "w+b");
    if (file == nullptr) {
        _close(descriptor);
    }
    return file;
}
#else
std::FILE* OpenTemporaryFile()
{
    return std::tmpfile();
}
#endif

std::string CaptureStdout(const std::function<void()>& body)
{
    std::FILE* file = OpenTemporaryFile();
    if (file == nullptr) {
        throw std::runtime_error("cannot create a file for standard output");
    }
    Redirect(descriptors::fileno(file), body);
    std::string bytes;
    char chunk[65536];
    descriptors::lseek(descriptors::fileno(file), 0, SEEK_SET);
    int got = 0;
    while ((got = descriptors::read(descriptors::fileno(file), chunk, sizeof chunk)) > 0) {
        bytes.append(chunk, static_cast<size_t>(got));
    }
    std::fclose(file);
    return bytes;
}

void RunWithStdoutOn(int descriptor, const std::function<void()>& body)
{
    Redirect(descriptor, body);
}

bool OpenPipe(int ends[2])
{
#ifdef _WIN32
    return _pipe(ends, 65536, _O_BINARY) == 0;
#else
    return ::pipe(ends) == 0;
#endif
}

int OpenNullDevice()
{
#ifdef _WIN32
    return _open("NUL", _O_WRONLY);
#else
    return ::open("/dev/null", O_WRONLY);
#endif
}

std::string ReadWaiting(int descriptor)
{
    std::string bytes;
    char chunk[4096];
#ifdef _WIN32
    DWORD waiting = 0;
    // Peeking tells how much can be read without blocking. With 10000 bytes waiting, the reads
    // take 4096, 4096 and 1808, and the next peek ends the loop.
    while (PeekNamedPipe(reinterpret_cast<HANDLE>(_get_osfhandle(descriptor)), nullptr, 0, nullptr, &waiting, nullptr)
        && waiting > 0) {
        const int got = _read(descriptor, chunk, waiting < sizeof chunk ? waiting : sizeof chunk);
        if (got <= 0) {
            break;
        }
        bytes.append(chunk, static_cast<size_t>(got));
    }
#else
    ::fcntl(descriptor, F_SETFL, O_NONBLOCK);
    // An empty pipe now gives -1 instead of blocking, and one whose writers have all closed gives
    // 0; either ends the loop. The descriptor stays non-blocking afterwards.
    ssize_t got = 0;
    while ((got = ::read(descriptor, chunk, sizeof chunk)) > 0) {
        bytes.append(chunk, static_cast<size_t>(got));
    }
#endif
    return bytes;
}

void CloseDescriptor(int descriptor)
{
    descriptors::close(descriptor);
}
