// Standard output as the Windows run time gives it to a console program: the
// narrow and the wide stream both write to file descriptor 1, each flush goes
// straight to it, and in the "C" locale a wide character up to U+00FF is
// written as the byte of the same value while a larger one fails the stream.
// glibc's own streams differ (its "C" locale refuses bytes above 0x7F and a
// FILE takes one orientation), so both streams get buffers of their own here,
// before main runs, as the run time's start-up would.
#include <csignal>
#include <iostream>
#include <streambuf>
#include <type_traits>

#include <cerrno>
#include <unistd.h>

namespace {

bool WriteAll(const char* bytes, size_t count)
{
    while (count > 0) {
        const ssize_t written = ::write(STDOUT_FILENO, bytes, count);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        bytes += written;
        count -= static_cast<size_t>(written);
    }
    return true;
}

template <typename CharT>
class StdoutBuffer final : public std::basic_streambuf<CharT> {
public:
    using typename std::basic_streambuf<CharT>::int_type;
    using traits = typename std::basic_streambuf<CharT>::traits_type;

    StdoutBuffer() { this->setp(pending_, pending_ + kCapacity); }

protected:
    int_type overflow(int_type ch) override
    {
        if (Drain() != 0) {
            return traits::eof();
        }
        if (!traits::eq_int_type(ch, traits::eof())) {
            *this->pptr() = traits::to_char_type(ch);
            this->pbump(1);
        }
        return traits::not_eof(ch);
    }

    int sync() override { return Drain(); }

private:
    static const int kCapacity = 4096;

    int Drain()
    {
        char bytes[kCapacity];
        size_t count = 0;
        bool encodable = true;
        for (const CharT* unit = this->pbase(); unit != this->pptr(); ++unit) {
            // CharT is char or wchar_t: a char goes through unsigned char, as
            // the check asks; it takes the template for both at once.
            // NOLINTNEXTLINE(bugprone-signed-char-misuse)
            const auto value = static_cast<typename std::make_unsigned<CharT>::type>(*unit);
            if (value > 0xFF) {
                encodable = false;
                break;
            }
            bytes[count++] = static_cast<char>(value);
        }
        this->setp(pending_, pending_ + kCapacity);
        const bool written = WriteAll(bytes, count);
        return encodable && written ? 0 : -1;
    }

    CharT pending_[kCapacity];
};

StdoutBuffer<char> narrowBuffer;
StdoutBuffer<wchar_t> wideBuffer;

struct ConsoleStartup {
    ConsoleStartup()
    {
        // A Windows process gets a write error, not a signal, on a closed pipe.
        std::signal(SIGPIPE, SIG_IGN);
        narrowDefault = std::cout.rdbuf(&narrowBuffer);
        wideDefault = std::wcout.rdbuf(&wideBuffer);
    }

    ~ConsoleStartup()
    {
        std::cout.flush();
        std::wcout.flush();
        std::cout.rdbuf(narrowDefault);
        std::wcout.rdbuf(wideDefault);
    }

    std::streambuf* narrowDefault;
    std::wstreambuf* wideDefault;
};

ConsoleStartup consoleStartup;

} // namespace
