/*
 * Decompresses a frame held in memory piece by piece and hands out the decoded bytes either copied
 * or in place. Both ways go through nextPayloadBytes, which refills the one buffer only when it is
 * used up. Names, fields and data share a single read position, so a caller takes them in stream
 * order, between a successful open and the close.
 */
#include "payload_stream.h"

#include <cstdlib>
#include <cstring>

#include "entry_layout.h"

bool openPayloadStream(PayloadStream* stream, const uint8_t* source, uint64_t length) {
    void* buffer = malloc(PAYLOAD_STREAM_BUFFER_SIZE);
    if (buffer == nullptr) return false;
    stream->context = ZSTD_createDCtx();
    if (stream->context == nullptr) {
        free(buffer);
        return false;
    }
    stream->input.src = source;
    stream->input.size = (size_t)length;
    stream->input.pos = 0;
    stream->output.dst = buffer;
    // Size and position both 0 mark the buffer as used up, so the first read decodes.
    stream->output.size = 0;
    stream->output.pos = 0;
    stream->lastRefillFull = false;
    stream->decoderError = 0;
    return true;
}

// Decodes into the whole buffer, noting whether it came back full, since a
// full buffer may leave output pending inside the decoder even when all
// input is consumed. False when the decoder reports an error.
static bool refill(PayloadStream* stream) {
    ZSTD_outBuffer* output = &stream->output;
    output->pos = 0;
    output->size = PAYLOAD_STREAM_BUFFER_SIZE;
    size_t result = ZSTD_decompressStream(stream->context, output, &stream->input);
    if (ZSTD_isError(result)) {
        // Drops whatever was decoded before the error, so no read hands it out.
        output->size = output->pos = 0;
        stream->decoderError = result;
        return false;
    }
    stream->lastRefillFull = output->pos == PAYLOAD_STREAM_BUFFER_SIZE;
    // Turns the decoder's write position into the fill level: 1,000 bytes decoded leave size 1,000
    // and pos 0.
    output->size = output->pos;
    output->pos = 0;
    return true;
}

// Refills until the buffer holds something; false when the frame ends first
// (decoderError 0) or does not decode.
static bool holdSome(PayloadStream* stream) {
    // A loop, because a refill can consume input, such as a frame header, and yield no bytes yet.
    while (stream->output.pos == stream->output.size) {
        if (stream->input.pos == stream->input.size && !stream->lastRefillFull) return false;
        if (!refill(stream)) return false;
    }
    return true;
}

bool readPayload(PayloadStream* stream, void* destination, uint64_t count) {
    uint8_t* target = (uint8_t*)destination;
    while (count > 0) {
        // A count above the buffer's content takes several rounds: 200,000 bytes from full refills
        // come as 131,072 and 68,928. A count of 0 succeeds without decoding.
        size_t taken = 0;
        const uint8_t* bytes = nextPayloadBytes(stream, count, &taken);
        if (bytes == nullptr) return false;
        memcpy(target, bytes, taken);
        target += taken;
        count -= taken;
    }
    return true;
}

const uint8_t* nextPayloadBytes(PayloadStream* stream, uint64_t most, size_t* taken) {
    if (!holdSome(stream)) return nullptr;
    ZSTD_outBuffer* output = &stream->output;
    size_t available = output->size - output->pos;
    *taken = most < available ? (size_t)most : available;
    const uint8_t* bytes = (const uint8_t*)output->dst + output->pos;
    output->pos += *taken;
    return bytes;
}

void closePayloadStream(PayloadStream* stream) {
    ZSTD_freeDCtx(stream->context);
    // The input is the caller's memory and is not freed here.
    free(stream->output.dst);
    stream->context = nullptr;
    stream->output.dst = nullptr;
}

bool readEntryName(PayloadStream* stream, char16_t* name, size_t capacity, bool* nameTooLong) {
    if (nameTooLong != nullptr) *nameTooLong = false;
    // With capacity 1,024, a name of 1,023 units still fits with its 0.
    for (size_t i = 0; i < capacity; i++) {
        uint8_t unit[ENTRY_NAME_UNIT_SIZE];
        if (!readPayload(stream, unit, sizeof unit)) return false;
        name[i] = decodeNameUnit(unit);
        if (name[i] == 0) return true;
    }
    if (nameTooLong != nullptr) *nameTooLong = true;
    return false;
}

bool readEntryFields(PayloadStream* stream, uint64_t* size, uint32_t* storedCrc) {
    uint8_t fields[ENTRY_FIELDS_SIZE];
    if (!readPayload(stream, fields, sizeof fields)) return false;
    decodeEntryFields(fields, size, storedCrc);
    return true;
}
