/*
 * Puts replacements in front of the program's text conversion, COM start and stop, and console
 * write calls, so that a test can make them fail or watch them. Each replacement asks the shared
 * helpers whether a fault or hook is due, and otherwise goes on to the real function. Windows
 * reaches the replacements through the import table, other hosts through linker wrapping. A test
 * sets the shared state before running the code under test and reads it afterwards; no lock guards
 * it, so other threads must not be making these calls meanwhile.
 */
#include "seams.h"

#include <algorithm>
#include <utility>

namespace {

// Zero means that no failure is armed, so a last-error code of zero cannot be injected.
DWORD injectedError = 0;
unsigned callsBeforeError = 0;

// This copy is used up as writes arrive: the one-time empty write and the refusal count both
// change here.
ConsoleFaults consoleFaults;
ConsoleWriteRecord consoleWrites;

std::function<void()> apartmentEntered;
std::function<void()> apartmentLeaving;
// Successful initializations not yet balanced, counted for the whole process and not for each
// thread. The hooks run only when it moves from 0 to 1 and from 1 to 0.
ULONG apartmentDepth = 0;

// Whether the conversion call that arrives now is the one to fail; if so, the error is set.
bool FailThisConversion()
{
    if (injectedError == 0) {
        return false;
    }
    // With a count of 2, the first two calls pass and leave 1, then 0; the third one fails.
    if (callsBeforeError > 0) {
        --callsBeforeError;
        return false;
    }
    SetLastError(injectedError);
    // Disarming makes the failure happen once, and tells ConversionFailurePending that it was
    // delivered.
    injectedError = 0;
    return true;
}

bool IsHighSurrogate(WCHAR unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

// Records the write and gives it the console faults injected.
template <typename Write>
BOOL WriteToConsole(HANDLE console, const WCHAR* text, DWORD count, DWORD* written, Write write)
{
    // The record is taken before any fault applies, so it holds what the caller asked for, refused
    // and shortened writes included.
    ++consoleWrites.writes;
    consoleWrites.largest = std::max(consoleWrites.largest, count);
    // The count is unsigned: without the first test, an empty write would index far outside the
    // text.
    if (count > 0 && IsHighSurrogate(text[count - 1])) {
        ++consoleWrites.endingInsideAPair;
    }
    if (written != nullptr) {
        *written = 0;
    }
    // The count stays at 0 once it gets there, so every later write is refused too. A refused
    // write leaves the one-time empty write unused.
    if (consoleFaults.writesBeforeRefusal == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    // A negative count passes both tests unchanged and so never runs out. An empty write uses up
    // one of the count like any other.
    if (consoleFaults.writesBeforeRefusal > 0) {
        --consoleFaults.writesBeforeRefusal;
    }
    if (consoleFaults.emptyWriteOnce) {
        consoleFaults.emptyWriteOnce = false;
        return 1;
    }
    // With a limit of 4 and a high surrogate at text[3], 3 units go out. A limit of 1 is kept even
    // then, since stepping back would write nothing and a caller that retries would make no
    // progress.
    const DWORD most = consoleFaults.mostUnitsPerWrite;
    if (most > 0 && count > most) {
        // The host's console turns each write into UTF-8 on its own, so half
        // a pair would show as U+FFFD there.
        count = most > 1 && IsHighSurrogate(text[most - 1]) ? most - 1 : most;
    }
    return write(console, text, count, written);
}

template <typename Initialize>
HRESULT EnterApartment(Initialize initialize)
{
    const HRESULT hr = initialize();
    // The order of the tests matters: a failed call must not raise the depth, and a nested success
    // must raise it even though no hook runs. S_FALSE, for an apartment already entered, counts as
    // success and needs its own CoUninitialize.
    if (SUCCEEDED(hr) && apartmentDepth++ == 0 && apartmentEntered) {
        apartmentEntered();
    }
    return hr;
}

template <typename Uninitialize>
void LeaveApartment(Uninitialize uninitialize)
{
    // An unmatched call must not wrap the unsigned depth; it still reaches the real function.
    if (apartmentDepth > 0) {
        --apartmentDepth;
        // The hook runs before the real call, while the apartment still exists.
        if (apartmentDepth == 0 && apartmentLeaving) {
            apartmentLeaving();
        }
    }
    uninitialize();
}

} // namespace

// Replaces whatever was armed before; an error code of 0 disarms it.
void InjectConversionFailure(DWORD lastErrorCode, unsigned callsFirst)
{
    injectedError = lastErrorCode;
    callsBeforeError = callsFirst;
}

bool ConversionFailurePending()
{
    return injectedError != 0;
}

// A default ConsoleFaults brings back ordinary writes, because none of its values triggers a
// fault.
void InjectConsoleFaults(const ConsoleFaults& faults)
{
    consoleFaults = faults;
    consoleWrites = ConsoleWriteRecord();
}

ConsoleWriteRecord ConsoleWrites()
{
    return consoleWrites;
}

// Empty functions remove the hooks. The depth is left alone, so hooks set inside an apartment see
// its end but not its start.
void SetApartmentHooks(std::function<void()> entered, std::function<void()> leaving)
{
    apartmentEntered = std::move(entered);
    apartmentLeaving = std::move(leaving);
}

#ifdef _WIN32

namespace {

using Conversion = int(WINAPI*)(UINT, DWORD, LPCWCH, int, LPSTR, int, LPCCH, LPBOOL);
using Initialize = HRESULT(WINAPI*)(LPVOID);
using Uninitialize = void(WINAPI*)();
using ConsoleWrite = BOOL(WINAPI*)(HANDLE, const VOID*, DWORD, LPDWORD, LPVOID);

// These start as constant nulls, before any initializer that runs code, so what ReplaceImports
// stores during startup is not overwritten.
Conversion realConversion = nullptr;
Initialize realInitialize = nullptr;
Uninitialize realUninitialize = nullptr;
ConsoleWrite realConsoleWrite = nullptr;

int WINAPI FaultyConversion(UINT CodePage, DWORD dwFlags, LPCWCH lpWideCharStr, int cchWideChar, LPSTR lpMultiByteStr,
    int cbMultiByte, LPCCH lpDefaultChar, LPBOOL lpUsedDefaultChar)
{
    if (FailThisConversion()) {
        return 0;
    }
    return realConversion(CodePage, dwFlags, lpWideCharStr, cchWideChar, lpMultiByteStr, cbMultiByte, lpDefaultChar,
        lpUsedDefaultChar);
}

HRESULT WINAPI HookedInitialize(LPVOID pvReserved)
{
    return EnterApartment([&] { return realInitialize(pvReserved); });
}

void WINAPI HookedUninitialize()
{
    LeaveApartment([] { realUninitialize(); });
}

BOOL WINAPI FaultyConsoleWrite(HANDLE hConsoleOutput, const VOID* lpBuffer, DWORD nNumberOfCharsToWrite,
    LPDWORD lpNumberOfCharsWritten, LPVOID lpReserved)
{
    return WriteToConsole(hConsoleOutput, static_cast<const WCHAR*>(lpBuffer), nNumberOfCharsToWrite,
        lpNumberOfCharsWritten, [&](HANDLE console, const WCHAR* text, DWORD count, DWORD* written) {
            return realConsoleWrite(console, text, count, written, lpReserved);
        });
}

// Points this program's import of `dll`!`function` at `replacement` and
// returns what it pointed at, or null when the program does not import it.
ULONG_PTR ReplaceImport(const char* dll, const char* function, ULONG_PTR replacement)
{
    // A null name gives the module of the executable itself, so calls made from inside DLLs keep
    // going straight to the platform.
    BYTE* base = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    auto* entry = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
    for (; entry->Name != 0; ++entry) {
        if (lstrcmpiA(reinterpret_cast<const char*>(base + entry->Name), dll) != 0) {
            continue;
        }
        // After loading, the first table still leads to the names while the second holds the
        // addresses to call; both advance together so that a name finds its slot.
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            // An import by ordinal has no name, and its value must not be used as an offset to
            // one.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) {
                continue;
            }
            const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (lstrcmpA(reinterpret_cast<const char*>(byName->Name), function) != 0) {
                continue;
            }
            // The slot may lie in a read-only page, so it is made writable for the exchange and
            // then given its former protection.
            DWORD protection = 0;
            VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &protection);
            const ULONG_PTR original = slots->u1.Function;
            slots->u1.Function = replacement;
            VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, protection, &protection);
            return original;
        }
    }
    return 0;
}

bool ReplaceImports()
{
    realConversion = reinterpret_cast<Conversion>(
        ReplaceImport("kernel32.dll", "WideCharToMultiByte", reinterpret_cast<ULONG_PTR>(&FaultyConversion)));
    realInitialize = reinterpret_cast<Initialize>(
        ReplaceImport("ole32.dll", "CoInitialize", reinterpret_cast<ULONG_PTR>(&HookedInitialize)));
    realUninitialize = reinterpret_cast<Uninitialize>(
        ReplaceImport("ole32.dll", "CoUninitialize", reinterpret_cast<ULONG_PTR>(&HookedUninitialize)));
    realConsoleWrite = reinterpret_cast<ConsoleWrite>(
        ReplaceImport("kernel32.dll", "WriteConsoleW", reinterpret_cast<ULONG_PTR>(&FaultyConsoleWrite)));
    // Tested only after all four replacements were tried, so one missing import does not keep the
    // others from being replaced.
    return realConversion != nullptr && realInitialize != nullptr && realUninitialize != nullptr
        && realConsoleWrite != nullptr;
}

// Initializing this constant does the patching, before main and so before any test body.
const bool importsReplaced = ReplaceImports();

} // namespace

bool PlatformSeamsInstalled()
{
    return importsReplaced;
}

#else

// Linked with -Wl,--wrap for each: every call that the rest of a test program
// makes arrives here first.
extern "C" {

// The linker sends calls of a wrapped name to its __wrap_ form, and __real_ reaches the original.
// C linkage keeps these names exactly as the linker looks for them.
int WINAPI __real_WideCharToMultiByte(UINT CodePage, DWORD dwFlags, const WCHAR* lpWideCharStr, int cchWideChar,
    char* lpMultiByteStr, int cbMultiByte, const char* lpDefaultChar, BOOL* lpUsedDefaultChar);
HRESULT WINAPI __real_CoInitialize(LPVOID pvReserved);
void WINAPI __real_CoUninitialize();
BOOL WINAPI __real_WriteConsoleW(HANDLE hConsoleOutput, const void* lpBuffer, DWORD nNumberOfCharsToWrite,
    DWORD* lpNumberOfCharsWritten, LPVOID lpReserved);

int WINAPI __wrap_WideCharToMultiByte(UINT CodePage, DWORD dwFlags, const WCHAR* lpWideCharStr, int cchWideChar,
    char* lpMultiByteStr, int cbMultiByte, const char* lpDefaultChar, BOOL* lpUsedDefaultChar)
{
    if (FailThisConversion()) {
        return 0;
    }
    return __real_WideCharToMultiByte(CodePage, dwFlags, lpWideCharStr, cchWideChar, lpMultiByteStr, cbMultiByte,
        lpDefaultChar, lpUsedDefaultChar);
}

HRESULT WINAPI __wrap_CoInitialize(LPVOID pvReserved)
{
    return EnterApartment([&] { return __real_CoInitialize(pvReserved); });
}

void WINAPI __wrap_CoUninitialize()
{
    LeaveApartment([] { __real_CoUninitialize(); });
}

BOOL WINAPI __wrap_WriteConsoleW(HANDLE hConsoleOutput, const void* lpBuffer, DWORD nNumberOfCharsToWrite,
    DWORD* lpNumberOfCharsWritten, LPVOID lpReserved)
{
    return WriteToConsole(hConsoleOutput, static_cast<const WCHAR*>(lpBuffer), nNumberOfCharsToWrite,
        lpNumberOfCharsWritten, [&](HANDLE console, const WCHAR* text, DWORD count, DWORD* written) {
            return __real_WriteConsoleW(console, text, count, written, lpReserved);
        });
}

} // extern "C"

bool PlatformSeamsInstalled()
{
    return true;
}

#endif
