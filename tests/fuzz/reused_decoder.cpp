// Keeps one decoder context alive across runs of the fuzz target. The code
// under test creates a context for every run, as the launcher does once per
// process; under the sanitizers, making one (about 94 KiB and its buffers)
// cost more than unpacking a small payload. The target's link asks the linker
// to send the code's ZSTD_createDCtx and ZSTD_freeDCtx here
// (-Wl,--wrap=ZSTD_createDCtx,--wrap=ZSTD_freeDCtx); a context handed out
// again is reset to how a new one starts, parameters included.
#include <zstd.h>

extern "C" ZSTD_DCtx* __real_ZSTD_createDCtx();
extern "C" size_t __real_ZSTD_freeDCtx(ZSTD_DCtx* context);

static ZSTD_DCtx* spare = nullptr;

extern "C" ZSTD_DCtx* __wrap_ZSTD_createDCtx() {
    if (spare == nullptr) return __real_ZSTD_createDCtx();
    ZSTD_DCtx* context = spare;
    spare = nullptr;
    ZSTD_DCtx_reset(context, ZSTD_reset_session_and_parameters);
    return context;
}

extern "C" size_t __wrap_ZSTD_freeDCtx(ZSTD_DCtx* context) {
    if (context == nullptr || spare != nullptr) return __real_ZSTD_freeDCtx(context);
    spare = context;
    return 0;
}
