// UTF-16 to UTF-8, for the seam's own paths on Linux and for messages.
#pragma once
#include <cstddef>

// UTF-8 of the text into capacity bytes, NUL included; a lone surrogate
// becomes U+FFFD. False, with the output cut at a whole character, when it
// does not fit.
bool wideToUtf8(const char16_t* text, char* out, size_t capacity);
