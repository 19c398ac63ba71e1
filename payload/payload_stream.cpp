#include "payload_stream.h"

#include <cstdlib>
#include <cstring>

PayloadStream payloadStream;

bool openPayloadStream(const uint8_t* source, uint64_t length) {
    void* buffer = malloc(PAYLOAD_STREAM_BUFFER_SIZE);
    if (buffer == nullptr) return false;
    payloadStream.context = ZSTD_createDCtx();
    if (payloadStream.context == nullptr) {
        free(buffer);
        return false;
    }
    payloadStream.input.src = source;
    payloadStream.input.size = (size_t)length;
    payloadStream.input.pos = 0;
    payloadStream.output.dst = buffer;
    payloadStream.output.size = 0;
    payloadStream.output.pos = 0;
    return true;
}

// Decodes into the whole buffer; reports whether the buffer came back full,
// since a full buffer may leave output pending inside the decoder even when
// all input is consumed. False when the decoder reports an error.
static bool refill(bool* full) {
    ZSTD_outBuffer* output = &payloadStream.output;
    output->pos = 0;
    output->size = PAYLOAD_STREAM_BUFFER_SIZE;
    size_t result = ZSTD_decompressStream(payloadStream.context, output, &payloadStream.input);
    if (ZSTD_isError(result)) return false;
    *full = output->pos == PAYLOAD_STREAM_BUFFER_SIZE;
    output->size = output->pos;
    output->pos = 0;
    return true;
}

bool readPayload(void* destination, uint64_t count) {
    uint8_t* target = (uint8_t*)destination;
    ZSTD_outBuffer* output = &payloadStream.output;
    bool lastRefillFull = false;
    while (count > 0) {
        size_t available = output->size - output->pos;
        if (available > 0) {
            size_t taken = count < available ? (size_t)count : available;
            memcpy(target, (const uint8_t*)output->dst + output->pos, taken);
            target += taken;
            output->pos += taken;
            count -= taken;
        } else if (payloadStream.input.pos < payloadStream.input.size || lastRefillFull) {
            if (!refill(&lastRefillFull)) return false;
        } else {
            return false;
        }
    }
    return true;
}

void closePayloadStream() {
    ZSTD_freeDCtx(payloadStream.context);
    free(payloadStream.output.dst);
    payloadStream.context = nullptr;
    payloadStream.output.dst = nullptr;
}
