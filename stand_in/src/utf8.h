// UTF-16 to UTF-8, as Windows converts for code page 65001 without
// WC_ERR_INVALID_CHARS: an unpaired surrogate becomes U+FFFD. The ANSI code
// page and the console of the host both write it.
#pragma once

#include <windef.h>

#include <cstddef>
#include <string>

std::string EncodeUtf8(const WCHAR* text, size_t length);
