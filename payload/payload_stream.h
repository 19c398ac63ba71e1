// The payload stream: the decompressed body of the payload, delivered in exact
// byte counts through one 131,072-byte buffer. A read that cannot be served
// returns false; the caller reports the payload as undecodable.
#pragma once
#include <cstdint>

#include <zstd.h>

constexpr size_t PAYLOAD_STREAM_BUFFER_SIZE = 131072;

struct PayloadStream {
    ZSTD_DCtx* context;
    ZSTD_inBuffer input;    // the frame and trailer, read in place
    ZSTD_outBuffer output;  // between refills: size = fill level, pos = read position
};

// False when the buffer or the decoder cannot be allocated.
bool openPayloadStream(PayloadStream* stream, const uint8_t* source, uint64_t length);
[[nodiscard]] bool readPayload(PayloadStream* stream, void* destination, uint64_t count);
void closePayloadStream(PayloadStream* stream);
