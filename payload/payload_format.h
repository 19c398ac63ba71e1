// The payload's byte layout, shared by the launcher and the payload writer.
//
// The resource (RT_RCDATA 27, language neutral) holds: the magic "QZ", the
// format byte "Y", one Zstandard frame (window at most 2^27 bytes), then a
// trailer of a 32-bit 0 and a 64-bit little-endian value equal to the
// resource length minus 8. The frame decodes to the payload stream: entries of
// {UTF-16LE name, NUL unit; u64 size; u32 CRC-32; data}, ended by an empty name.
//
// The unpack-directory template (RT_RCDATA 28, language neutral, optional):
// the application's path template as UTF-16LE text ended by a NUL unit, at
// most 4,095 units before it; bytes after the NUL are not read. The launcher
// expands it in place of its built-in "{CACHE_DIR}\Quorlin"; a resource that
// is empty, of odd length, or without a NUL unit within 4,096 units ends the
// launcher like a template that does not expand.
//
// The entry index (RT_RCDATA 29, language neutral, optional; entry_index.h)
// lists the same entries without their data, so that a start can check the
// files on disk without decoding. Little-endian throughout:
//   "QZIX"; u32 version 1; u64 the payload resource's length; u32 the frame's
//   content checksum (the 4 bytes just before the trailer); u32 entry count;
//   per entry in payload order: u16 name length n (1 to 1,023), n UTF-16 units,
//   u64 size, u32 stored crc; finally u32 CRC-32 of all the bytes before it.
// The length and the content checksum bind the index to one payload: an
// index is used only when the payload's frame declares a content checksum and
// both values match. An index that is absent, malformed or bound to another
// payload is ignored.
//
// The fixed arguments (RT_RCDATA 31, language neutral, optional): arguments
// the launcher passes to the main program before the user's own, as UTF-16LE
// text, each argument ended by its NUL unit (an empty argument is a NUL unit
// alone), at most 16,384 units in all. In each, "{APP_DIR}" stands for the
// unpack directory; no other text is expanded. A resource of odd length,
// over that size or whose last unit is not NUL ends the launcher before it
// unpacks, with the message for fixed arguments it cannot read.
#pragma once
#include <cstdint>

constexpr uint16_t PAYLOAD_RESOURCE_TYPE = 10;  // RT_RCDATA: every resource below
constexpr uint16_t PAYLOAD_RESOURCE_ID = 27;
// Beside the payload, both optional: the application's unpack-directory
// template, and the entry index that lets a start check files without decoding.
constexpr uint16_t UNPACK_TEMPLATE_RESOURCE_ID = 28;
constexpr uint16_t ENTRY_INDEX_RESOURCE_ID = 29;
constexpr uint16_t FIXED_ARGUMENTS_RESOURCE_ID = 31;
// The progress window's settings (carried_text.h); absent: the defaults.
constexpr uint16_t START_WINDOW_RESOURCE_ID = 32;
// The splash image, a bitmap ready to show (splash_image.h); absent: none.
constexpr uint16_t SPLASH_RESOURCE_ID = 33;
// The executable bits of the entries (executable_bits.h).
constexpr uint16_t EXECUTABLE_BITS_RESOURCE_ID = 34;
constexpr uint8_t PAYLOAD_HEADER[3] = {'Q', 'Z', 'Y'};
constexpr uint64_t PAYLOAD_TRAILER_SIZE = 12;
constexpr unsigned PAYLOAD_MAX_WINDOW_LOG = 27;  // the decoder's default limit
constexpr size_t PAYLOAD_NAME_CAPACITY = 1024;   // units, terminator included
// The main program's whole path (unpack directory, "\\", its name), terminator
// included: the launcher's buffer for it.
constexpr size_t CHILD_PROGRAM_PATH_CAPACITY = 1024;
constexpr uint32_t PAYLOAD_DATA_CHUNK = 32768;
