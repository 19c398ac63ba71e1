// Names as messages and listings show them: every character that could
// forge a line, move the cursor or hide text is written as an escape, so
// what a user reads is what the payload or the folder holds.
#pragma once
#include <string>

namespace quorlin {

// UTF-8 text of a UTF-16 name with controls, bidirectional and invisible
// formatting characters and lone surrogates escaped: \n, \r, \t, \x1b,
// \u0080, \u202e, \udc80.
std::string escapeName(const std::u16string& name);

// The same for bytes meant as UTF-8 (a Linux file name): bytes that are not
// part of a valid UTF-8 character are shown as \xNN.
std::string escapeBytes(const std::string& bytes);

// A JSON string literal, quotes included; lone surrogates as \udXXX escapes.
std::string jsonString(const std::u16string& text);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no
// stray continuation bytes. False when the bytes are not such text.
bool decodeUtf8(const std::string& bytes, std::u16string& out);

}  // namespace quorlin
