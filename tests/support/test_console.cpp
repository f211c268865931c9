/*
 * Gives a test a real console to write to and turns what arrived there into UTF-16 text. On
 * Windows it opens the console's screen buffer and Shown reads the cells up to the cursor.
 * Elsewhere it opens a pseudo-terminal whose output a background thread collects, and Shown stops
 * that thread before decoding the bytes. The thread and its caller share the byte buffer without a
 * lock, so the thread has to be joined before anyone else touches it.
 */
#include "test_console.h"

#include <fcntl.h>

#ifdef _WIN32
#include <io.h>

struct ConsoleState {
    HANDLE output = INVALID_HANDLE_VALUE;
    int descriptor = -1;
};

TestConsole::TestConsole() : state_(new ConsoleState)
{
    // CONOUT$ names the console's active screen buffer even when standard output is redirected.
    state_->output = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
        OPEN_EXISTING, 0, nullptr);
    if (state_->output == INVALID_HANDLE_VALUE) {
        return;
    }
    const COORD size = {1000, 200};
    SetConsoleScreenBufferSize(state_->output, size);
    CONSOLE_SCREEN_BUFFER_INFO info;
    // Read back because the console may not have taken the size asked for; the fill below must
    // cover the actual one.
    GetConsoleScreenBufferInfo(state_->output, &info);
    const COORD origin = {0, 0};
    DWORD cleared = 0;
    FillConsoleOutputCharacterW(state_->output, L' ', static_cast<DWORD>(info.dwSize.X) * info.dwSize.Y, origin,
        &cleared);
    // Shown reads from row 0 to the cursor, so the cursor has to start at the origin.
    SetConsoleCursorPosition(state_->output, origin);
    // From here the descriptor owns the handle.
    state_->descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(state_->output), _O_WRONLY | _O_TEXT);
}

TestConsole::~TestConsole()
{
    // Closing the descriptor closes the handle it was opened on.
    if (state_->descriptor >= 0) {
        _close(state_->descriptor);
    } else if (state_->output != INVALID_HANDLE_VALUE) {
        CloseHandle(state_->output);
    }
}

bool TestConsole::IsOpen() const
{
    return state_->descriptor >= 0;
}

HANDLE TestConsole::Handle() const
{
    return state_->output;
}

int TestConsole::Descriptor() const
{
    return state_->descriptor;
}

// The screen's rows down to the cursor, each without the blanks that fill it.
std::u16string TestConsole::Shown()
{
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(state_->output, &info)) {
        return u"";
    }
    std::u16string shown;
    for (SHORT row = 0; row <= info.dwCursorPosition.Y; ++row) {
        const bool last = row == info.dwCursorPosition.Y;
        // With the cursor at row 2, column 5, rows 0 and 1 are read at full width and only 5 cells
        // of row 2, whose trailing blanks are kept as possibly written.
        std::wstring cells(static_cast<size_t>(last ? info.dwCursorPosition.X : info.dwSize.X), L' ');
        DWORD read = 0;
        const COORD at = {0, row};
        if (!cells.empty()) {
            ReadConsoleOutputCharacterW(state_->output, &cells[0], static_cast<DWORD>(cells.size()), at, &read);
        }
        cells.resize(read);
        if (!last) {
            // On a blank row the search gives npos, and adding 1 wraps to 0, so the whole row is
            // erased.
            cells.erase(cells.find_last_not_of(L' ') + 1);
            cells += L"\r\n";
        }
        shown.append(cells.begin(), cells.end());
    }
    return shown;
}

#else
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <io.h>

#include <atomic>
#include <thread>

// A terminal holds only a few kilobytes that nobody has read: a reader takes
// them as they come, so that a long line does not block its writer.
struct ConsoleState {
    int reader = -1;
    int terminal = -1;
    // Filled by the thread while it runs, and by the caller only after the join.
    std::string bytes;
    std::atomic<bool> reading {false};
    std::thread thread;

    // Takes what the terminal holds now.
    void Drain()
    {
        char chunk[65536];
        ssize_t got = 0;
        // The reader is non-blocking, so the loop ends once nothing is waiting.
        while (reader >= 0 && (got = ::read(reader, chunk, sizeof chunk)) > 0) {
            bytes.append(chunk, static_cast<size_t>(got));
        }
    }

    void StopReading()
    {
        // The exchange lets only the first call join; later calls, and a console that never
        // opened, skip it. The Drain that follows picks up what came after the thread's last poll.
        if (reading.exchange(false)) {
            thread.join();
        }
        Drain();
    }
};

TestConsole::TestConsole() : state_(new ConsoleState)
{
    if (::openpty(&state_->reader, &state_->terminal, nullptr, nullptr, nullptr) != 0) {
        return;
    }
    // Raw mode keeps the terminal from changing the output, such as adding a CR before each LF.
    termios mode {};
    ::tcgetattr(state_->terminal, &mode);
    ::cfmakeraw(&mode);
    ::tcsetattr(state_->terminal, TCSANOW, &mode);
    ::fcntl(state_->reader, F_SETFL, O_NONBLOCK);
    // Set before the thread starts, or its loop could end at once.
    state_->reading = true;
    state_->thread = std::thread([state = state_.get()] {
        while (state->reading) {
            pollfd waiting = {state->reader, POLLIN, 0};
            // The 20 ms limit lets the thread notice a stop request even when no output comes.
            if (::poll(&waiting, 1, 20) > 0) {
                state->Drain();
            }
        }
    });
}

TestConsole::~TestConsole()
{
    // Joins the thread, which holds a plain pointer to the state, before that state is destroyed.
    Hangup();
    if (state_->terminal >= 0) {
        ::close(state_->terminal);
    }
}

bool TestConsole::IsOpen() const
{
    return state_->terminal >= 0;
}

HANDLE TestConsole::Handle() const
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(state_->terminal));
}

int TestConsole::Descriptor() const
{
    return state_->terminal;
}

void TestConsole::Hangup()
{
    // The thread must be done with the reader before it is closed.
    state_->StopReading();
    if (state_->reader >= 0) {
        ::close(state_->reader);
        // Makes a second Hangup, such as the destructor's, close nothing and Drain read nothing.
        state_->reader = -1;
    }
}

// The terminal's bytes, decoded from UTF-8; a stray or cut-off byte reads
// U+FFFD. Reading stops here: what is written later is not shown.
std::u16string TestConsole::Shown()
{
    state_->StopReading();
    std::u16string shown;
    const std::string& bytes = state_->bytes;
    for (size_t at = 0; at < bytes.size();) {
        const unsigned char lead = static_cast<unsigned char>(bytes[at]);
        // The number of bytes that follow the lead byte; 4 marks 0x80 to 0xBF, which cannot start
        // a character.
        const size_t extra = lead < 0x80 ? 0 : lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 4;
        if (extra == 4 || at + extra >= bytes.size()) {
            shown += u'\uFFFD';
            // Only one byte is skipped, so the next one gets its own chance as a lead.
            ++at;
            continue;
        }
        // The shift leaves the lead's payload bits: 0x1F, 0x0F or 0x07 for 1, 2 or 3 more bytes.
        // E2 82 AC starts as 2, becomes 0x82, then 0x20AC.
        char32_t point = extra == 0 ? lead : lead & (0x3F >> extra);
        for (size_t i = 1; i <= extra; ++i) {
            point = (point << 6) | (static_cast<unsigned char>(bytes[at + i]) & 0x3F);
        }
        at += extra + 1;
        // Points beyond 16 bits become a surrogate pair: 0x1F600 less 0x10000 is 0xF600, which
        // gives 0xD83D and 0xDE00.
        if (point >= 0x10000) {
            shown += static_cast<char16_t>(0xD800 + ((point - 0x10000) >> 10));
            shown += static_cast<char16_t>(0xDC00 + ((point - 0x10000) & 0x3FF));
        } else {
            shown += static_cast<char16_t>(point);
        }
    }
    return shown;
}
#endif
