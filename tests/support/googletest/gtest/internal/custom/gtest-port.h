// GoogleTest's own customisation point, used by the Windows build of the
// tests with GoogleTest before 1.13 only (tests/CMakeLists.txt): it and the
// lines there that choose it go once Debian 12, whose GoogleTest is 1.12, is
// no longer built on. GoogleTest 1.12's thread support holds a std::mutex,
// which GCC 12's MinGW-w64 win32 thread model lacks, so it does not compile
// there; the tests are single-threaded and need none of it. GoogleTest 1.13
// and later ask only whether GTEST_IS_THREADSAFE is defined, so this header
// could not turn their thread support off; they build with it, on GCC 14's
// std::mutex.
#pragma once

#include <windows.h>

#define GTEST_IS_THREADSAFE 0

namespace testing {
namespace internal {

    // A handle that closes itself, which GoogleTest's death tests need and
    // GoogleTest 1.12 declares only with its thread support.
    class AutoHandle {
    public:
        typedef void* Handle;
        AutoHandle() : handle_(INVALID_HANDLE_VALUE) {}
        explicit AutoHandle(Handle handle) : handle_(handle) {}
        ~AutoHandle() { Reset(); }
        AutoHandle(const AutoHandle&) = delete;
        AutoHandle& operator=(const AutoHandle&) = delete;

        Handle Get() const { return handle_; }
        void Reset() { Reset(INVALID_HANDLE_VALUE); }
        void Reset(Handle handle)
        {
            if (handle_ != handle && handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) {
                CloseHandle(handle_);
            }
            handle_ = handle;
        }

    private:
        Handle handle_;
    };

} // namespace internal
} // namespace testing
