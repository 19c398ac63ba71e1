// The unpack-directory template and the fixed arguments as the launcher
// carries them, read one way by the launcher and the packer: pure functions
// over a resource's bytes that say whether it can be used and leave the
// words to their caller.
#pragma once
#include <cstddef>
#include <cstdint>

// The template (RT_RCDATA 28): UTF-16LE text ended by a NUL unit within its
// first TEMPLATE_RESOURCE_UNITS units, an even number of bytes in all, and
// not empty (it would unpack into the root of the current drive); bytes
// after the NUL are not read.
constexpr size_t TEMPLATE_RESOURCE_UNITS = 4096;
// Copies its units up to the first NUL into text (TEMPLATE_RESOURCE_UNITS
// units), at most 4,095 and always terminated: what a message shows of one
// that cannot be used (an odd last byte left out). True when it can be.
bool readTemplateResource(const uint8_t* bytes, uint64_t length, char16_t* text);

// The fixed arguments (RT_RCDATA 31): each in UTF-16LE ended by its NUL
// unit, at most FIXED_ARGUMENTS_UNITS units in all, half the child's command
// line: the user keeps the other half.
constexpr size_t FIXED_ARGUMENTS_UNITS = 16384;
// Copies the units into units (FIXED_ARGUMENTS_UNITS) and gives their count.
// False for an odd number of bytes, more than FIXED_ARGUMENTS_UNITS units,
// or a last unit that is not NUL.
bool readFixedArgumentsResource(const uint8_t* bytes, uint64_t length, char16_t* units, size_t* count);

// The progress window's settings (RT_RCDATA 32): one UTF-16LE unit of flags,
// then the window's line of text ended by its NUL unit (an empty text: the
// default), at most START_TEXT_UNITS units with the NUL. A launcher without
// the resource shows the window with its default text.
constexpr size_t START_TEXT_UNITS = 512;
enum : uint16_t { START_WINDOW_OFF = 1 };  // --no-progress
struct StartWindowSettings {
    uint16_t flags;
    char16_t text[START_TEXT_UNITS];  // always terminated
};
// False, with the defaults in *settings, for an odd length, fewer than two
// units, a flag unknown to this launcher, or a text without its NUL within
// START_TEXT_UNITS units or followed by more bytes.
bool readStartWindowResource(const uint8_t* bytes, uint64_t length, StartWindowSettings* settings);
