// The thread's last error and WideCharToMultiByte for the ANSI code page,
// which on the host is UTF-8. Like Windows for code page 65001 without
// WC_ERR_INVALID_CHARS, an unpaired surrogate becomes U+FFFD.
#include <windows.h>

#include <string>

namespace {

// Encodes the whole input into a temporary UTF-8 string first, then either reports its size or
// copies it to the caller's buffer. Each refusal goes through Fail, which stores the code that
// GetLastError hands back. A successful conversion leaves the stored code alone, so it says
// something about a conversion only after a result of 0.
DWORD lastError = 0;

// The first byte's high bits tell the sequence length, and each later byte carries six bits:
// U+20AC becomes E2 82 AC. Surrogates are not checked here; EncodeUtf8 has paired or replaced them
// before.
void AppendUtf8(std::string& out, uint32_t codePoint)
{
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (codePoint >> 18));
        out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

bool IsHighSurrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

std::string EncodeUtf8(const WCHAR* text, size_t length)
{
    std::string out;
    for (size_t i = 0; i < length; ++i) {
        uint32_t unit = text[i];
        if (IsHighSurrogate(unit) && i + 1 < length && IsLowSurrogate(text[i + 1])) {
            // Each half gives ten bits above 0x10000: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
            // 0x1F600.
            AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00U));
            ++i;
        } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
            // Only the lone unit is consumed; the one after it is encoded in its own right.
            AppendUtf8(out, 0xFFFD);
        } else {
            AppendUtf8(out, unit);
        }
    }
    return out;
}

// Returns 0, the failure result of WideCharToMultiByte, so a caller can record the error and leave
// in one statement.
int Fail(DWORD error)
{
    lastError = error;
    return 0;
}

} // namespace

DWORD WINAPI GetLastError()
{
    return lastError;
}

void WINAPI SetLastError(DWORD dwErrCode)
{
    lastError = dwErrCode;
}

int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, const WCHAR* lpWideCharStr, int cchWideChar,
    char* lpMultiByteStr, int cbMultiByte, const char* lpDefaultChar, BOOL* lpUsedDefaultChar)
{
    if (CodePage != CP_ACP && CodePage != CP_UTF8) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if (dwFlags != 0) {
        return Fail(ERROR_INVALID_FLAGS);
    }
    // Code page 65001 takes neither a default character nor its flag.
    if (lpWideCharStr == nullptr || cchWideChar == 0 || cbMultiByte < 0 || lpDefaultChar != nullptr
        || lpUsedDefaultChar != nullptr || (cbMultiByte > 0 && lpMultiByteStr == nullptr)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    size_t length = 0;
    // A negative count means text that ends in NUL, and the NUL is converted too: "AB" needs 3
    // bytes. With an explicit count, the output ends in NUL only if the counted text does.
    if (cchWideChar < 0) {
        while (lpWideCharStr[length] != 0) {
            ++length;
        }
        ++length;
    } else {
        length = static_cast<size_t>(cchWideChar);
    }
    const std::string encoded = EncodeUtf8(lpWideCharStr, length);
    if (encoded.size() > static_cast<size_t>(INT32_MAX)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    const int needed = static_cast<int>(encoded.size());
    // A size query ends here, before the buffer is looked at.
    if (cbMultiByte == 0) {
        return needed;
    }
    // A buffer that is too small is left untouched; there is no partial output.
    if (cbMultiByte < needed) {
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(lpMultiByteStr, encoded.data(), encoded.size());
    return needed;
}
