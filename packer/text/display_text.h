// Names as messages and listings show them: every character that could
// forge a line, move the cursor or hide text is written as an escape, so
// what a user reads is what the payload or the folder holds.
#pragma once
#include <cstdint>
#include <filesystem>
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

// Encodings: UTF-16 names and UTF-8 text, and paths for messages.
std::string toUtf8(const std::u16string& text);
void appendUtf8(std::string& out, uint32_t point);  // one code point
// Invalid UTF-8 (overlong forms, surrogates, stray bytes) becomes U+FFFD.
std::u16string toUtf16(const std::string& text);
// The UTF-16LE bytes of text, as the resources the launcher reads hold it.
std::string utf16leBytes(const std::u16string& text);
// A name as Windows compares it: each unit folded as the launcher folds it.
std::u16string foldCase(const std::u16string& name);
// A path for messages, in UTF-8 on every system, with controls escaped; and
// a path from UTF-8 text, such as a command-line argument. Each system's own
// (packer/os/).
std::string displayPath(const std::filesystem::path& path);
std::filesystem::path pathFromUtf8(const std::string& text);

}  // namespace quorlin
