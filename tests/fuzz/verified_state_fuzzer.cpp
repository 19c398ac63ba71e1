// Fuzz target for the reader of the verified state a start leaves in its
// unpack directory (payload/verified_state_format.h): any bytes a file of
// that name may hold. What the reader accepts must be exactly what the
// writer makes of the fields it read back: the same length, and the same
// bytes once written again.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "../../payload/verified_state_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    VerifiedStateHeader header;
    if (parseVerifiedState(data, size, &header) != VERIFIED_STATE_OK) return 0;
    if (size != verifiedStateSize(header.entryCount)) __builtin_trap();
    auto* again = (uint8_t*)malloc(size);
    if (again == nullptr) abort();
    writeVerifiedStateHeader(again, &header);
    for (uint32_t i = 0; i < header.entryCount; i++) {
        VerifiedEntry entry;
        readVerifiedEntry(data, i, &entry);
        writeVerifiedEntry(again, i, &entry);
    }
    sealVerifiedState(again, header.entryCount);
    if (memcmp(again, data, size) != 0) __builtin_trap();
    free(again);
    return 0;
}
