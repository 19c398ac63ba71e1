// The payload stream: the decompressed body of the payload, delivered in exact
// byte counts through one 131,072-byte buffer. The one reader of the frame,
// for the launcher's unpacking and the packer's list, verify and extract (the
// packer wraps it). A read that cannot be served returns false, and
// decoderError says why: the decoder's error code, or 0 when the frame ended
// first; the launcher reports either as an undecodable payload.
#pragma once
#include <cstddef>
#include <cstdint>

#include <zstd.h>

#include "payload_format.h"

constexpr size_t PAYLOAD_STREAM_BUFFER_SIZE = 131072;

struct PayloadStream {
    ZSTD_DCtx* context;
    ZSTD_inBuffer input;    // the frame and trailer, read in place
    ZSTD_outBuffer output;  // between refills: size = fill level, pos = read position
    // The last refill filled the buffer: the decoder may hold more output
    // even when all input is consumed.
    bool lastRefillFull;
    size_t decoderError;  // after a failed read (above)
};

// False when the buffer or the decoder cannot be allocated.
bool openPayloadStream(PayloadStream* stream, const uint8_t* source, uint64_t length);
[[nodiscard]] bool readPayload(PayloadStream* stream, void* destination, uint64_t count);
// The next decoded bytes in place, at least one and at most `most` (*taken of
// them), so that data reaches a reader without a copy; valid until the next
// read. nullptr when none come.
const uint8_t* nextPayloadBytes(PayloadStream* stream, uint64_t most, size_t* taken);
void closePayloadStream(PayloadStream* stream);

// An entry's header, read from the stream and decoded by entry_layout.h: the
// name into name (capacity units, its 0 unit included; the end marker reads
// as the empty name), false when the stream fails or the name does not fit
// (decoderError stays 0 and the stream has not failed: nameTooLong); then
// the fields.
// Names longer than the launcher's buffer are a payload no writer of ours
// makes; the launcher reports them like any other undecodable payload.
[[nodiscard]] bool readEntryName(PayloadStream* stream, char16_t* name, size_t capacity = PAYLOAD_NAME_CAPACITY,
                                 bool* nameTooLong = nullptr);
[[nodiscard]] bool readEntryFields(PayloadStream* stream, uint64_t* size, uint32_t* storedCrc);
