#include "payload_stream.h"

#include <cstdlib>
#include <cstring>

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
    stream->output.size = 0;
    stream->output.pos = 0;
    return true;
}

// Decodes into the whole buffer; reports whether the buffer came back full,
// since a full buffer may leave output pending inside the decoder even when
// all input is consumed. False when the decoder reports an error.
static bool refill(PayloadStream* stream, bool* full) {
    ZSTD_outBuffer* output = &stream->output;
    output->pos = 0;
    output->size = PAYLOAD_STREAM_BUFFER_SIZE;
    size_t result = ZSTD_decompressStream(stream->context, output, &stream->input);
    if (ZSTD_isError(result)) return false;
    *full = output->pos == PAYLOAD_STREAM_BUFFER_SIZE;
    output->size = output->pos;
    output->pos = 0;
    return true;
}

bool readPayload(PayloadStream* stream, void* destination, uint64_t count) {
    uint8_t* target = (uint8_t*)destination;
    ZSTD_outBuffer* output = &stream->output;
    bool lastRefillFull = false;
    while (count > 0) {
        size_t available = output->size - output->pos;
        if (available > 0) {
            size_t taken = count < available ? (size_t)count : available;
            memcpy(target, (const uint8_t*)output->dst + output->pos, taken);
            target += taken;
            output->pos += taken;
            count -= taken;
        } else if (stream->input.pos < stream->input.size || lastRefillFull) {
            if (!refill(stream, &lastRefillFull)) return false;
        } else {
            return false;
        }
    }
    return true;
}

void closePayloadStream(PayloadStream* stream) {
    ZSTD_freeDCtx(stream->context);
    free(stream->output.dst);
    stream->context = nullptr;
    stream->output.dst = nullptr;
}
