// Fuzz target for the payload stream reader and the unpacking: the input is
// the resource's bytes after the 3-byte header (frame and trailer), run
// through exactly the calls the launcher makes. A bad payload must end in a
// message and exit code 2 or in an intended abort; the seam in fuzz_os.cpp
// traps on any write outside the unpack directory, and the sanitizers catch
// the rest.
//
// When the launcher's run succeeds, its result is compared with an
// independent reading of the same bytes: every file of the payload must be
// present with the entry's size and CRC-32. The same input is then unpacked a
// second time over the same file system, which exercises reuse, and must
// succeed again with the same files. When the run ends with the decoding
// message, the independent reading must find a reason for it.
#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include <zlib.h>
#include <zstd.h>

#include "../../paths/path_template.h"
#include "../../payload/payload_format.h"
#include "../../payload/payload_stream.h"
#include "../../payload/unpack.h"
#include "../../launcher/messages.h"
#include "../../os/os.h"

// Defined in fuzz_os.cpp.
namespace fuzzos {
enum class Ending { Returned, Exited, Aborted };
extern jmp_buf landing;
extern bool landingArmed;
extern Ending lastEnding;
extern const std::u16string UNPACK_DIRECTORY;
struct FileFacts {
    bool exists;
    uint64_t size;
    uint32_t crc;
    bool crcKnown;
};
void resetFileSystem();
void releaseFileSystem();
std::u16string pathKey(const std::u16string& path);
FileFacts fileFacts(const std::u16string& path);
bool allFilesClosed();
}  // namespace fuzzos

using fuzzos::Ending;

// The launcher's built-in template for the unpack directory (launcher/unpack_template.cpp).
static const char16_t UNPACK_DIRECTORY_SPEC[] = u"{CACHE_DIR}\\Quorlin";

// Everything the launcher's code keeps between calls goes back to how a new
// process finds it.
static void resetLauncherState() {
    unpackDirectory[0] = 0;
    childProgramPath[0] = 0;
    for (int32_t i = 0; i < directoryCache.count; i++) free(directoryCache.entries[i]);
    directoryCache.count = 0;
    payloadStream = PayloadStream();
}

// A run that ended in osExit or osAbort left the stream open.
static void releaseStream() {
    ZSTD_freeDCtx(payloadStream.context);
    free(payloadStream.output.dst);
    payloadStream = PayloadStream();
}

struct Run {
    Ending ending;
    bool decodeFailed;  // the decoding message was written
};

// The launcher's sequence after its header check. Standard output is caught
// in memory, to tell which message a run ended with; standard error goes
// nowhere. With QUORLIN_FUZZ_VERBOSE set, both reach the terminal.
static Run runLauncher(const uint8_t* data, size_t size) {
    static const bool verbose = getenv("QUORLIN_FUZZ_VERBOSE") != nullptr;
    static char captured[512];
    static FILE* output = fmemopen(captured, sizeof captured, "w");
    static FILE* nowhere = fopen("/dev/null", "w");
    if (output == nullptr || nowhere == nullptr) abort();
    FILE* savedOut = stdout;
    FILE* savedError = stderr;
    rewind(output);
    stdout = output;
    if (!verbose) stderr = nowhere;
    resetLauncherState();
    Ending ending = Ending::Returned;
    if (setjmp(fuzzos::landing) == 0) {
        fuzzos::landingArmed = true;
        if (!expandPathTemplate(unpackDirectory, UNPACK_DIRECTORY_SPEC, WIDE_PATH_CAPACITY)) __builtin_trap();
        if (!openPayloadStream(data, size)) failWithMessage(MESSAGE_NO_MEMORY);
        osLockUnpackDirectory(unpackDirectory);
        UnpackFailure failure;
        if (!unpackPayload(&failure)) failToUnpack(&failure);
        osUnlockUnpackDirectory();
        closePayloadStream();
        fuzzos::landingArmed = false;
    } else {
        ending = fuzzos::lastEnding;
        releaseStream();
    }
    fflush(output);
    std::string text(captured, std::min((size_t)ftell(output), sizeof captured - 1));
    fflush(stderr);
    stdout = savedOut;
    stderr = savedError;
    if (verbose) fputs(text.c_str(), stdout);
    return {ending, text == MESSAGE_DECODE_FAILED "\n"};
}

// ---- The independent reading ------------------------------------------------

constexpr size_t DECODED_LIMIT = 32 * 1024 * 1024;  // beyond this, no comparison

// Decodes as the launcher's reader does: every call offers all remaining input
// and a fresh 131,072-byte output, and decoding goes on while input is left
// or the last output came back full. (The decoder may take a one-shot path
// that depends on the output room, so the room must match to get the same
// bytes out.) Returns false when the output grew past DECODED_LIMIT.
//
// One decoder serves every call, reset in between: creating one costs more
// than decoding a small payload.
static bool decodeAll(const uint8_t* data, size_t size, std::string& out) {
    static std::vector<char> room(131072);
    static ZSTD_DCtx* const context = ZSTD_createDCtx();
    if (context == nullptr) abort();
    ZSTD_DCtx_reset(context, ZSTD_reset_session_and_parameters);
    ZSTD_inBuffer input = {data, size, 0};
    bool lastFull = false;
    while (input.pos < input.size || lastFull) {
        ZSTD_outBuffer output = {room.data(), room.size(), 0};
        size_t result = ZSTD_decompressStream(context, &output, &input);
        if (ZSTD_isError(result)) break;
        out.append(room.data(), output.pos);
        lastFull = output.pos == output.size;
        if (out.size() > DECODED_LIMIT) return false;
    }
    return true;
}

struct Entry {
    std::u16string name;
    uint64_t size;
    uint32_t crc;  // of the data, not the stored value
};

// Entries up to the end marker; false when the bytes end first.
static bool parseEntries(const std::string& stream, std::vector<Entry>& entries) {
    size_t at = 0;
    auto take = [&](size_t bytes, uint64_t& value) {
        if (stream.size() - at < bytes) return false;
        value = 0;
        for (size_t i = bytes; i > 0; i--) value = (value << 8) | (uint8_t)stream[at + i - 1];
        at += bytes;
        return true;
    };
    for (;;) {
        Entry entry;
        uint64_t unit;
        for (;;) {
            if (!take(2, unit)) return false;
            if (unit == 0) break;
            entry.name += (char16_t)unit;
        }
        if (entry.name.empty()) return true;
        uint64_t storedCrc;
        if (!take(8, entry.size) || !take(4, storedCrc)) return false;
        if (stream.size() - at < entry.size) return false;
        entry.crc = (uint32_t)crc32_z(0, (const Bytef*)stream.data() + at, (size_t)entry.size);
        at += (size_t)entry.size;
        entries.push_back(entry);
    }
}

// What the independent reading found; made once an input, as decoding is
// the larger part of a small input's cost.
struct Reading {
    bool withinLimit;  // decoded to no more than DECODED_LIMIT bytes
    bool complete;     // every entry up to the end marker is there
    std::vector<Entry> entries;
};

static Reading readIndependently(const uint8_t* data, size_t size) {
    Reading reading{};
    std::string stream;
    reading.withinLimit = decodeAll(data, size, stream);
    reading.complete = reading.withinLimit && parseEntries(stream, reading.entries);
    return reading;
}

// After a run that returned: every entry's file holds the entry's data, and
// the child's path is the first entry's target.
static void checkAgainstIndependentReading(const Reading& reading) {
    if (!reading.withinLimit) return;
    if (!reading.complete) __builtin_trap();  // the launcher read bytes that are not there
    const std::vector<Entry>& entries = reading.entries;

    std::u16string firstTarget = entries.empty() ? u"" : fuzzos::UNPACK_DIRECTORY + u"\\" + entries[0].name;
    if (firstTarget != childProgramPath) __builtin_trap();

    // With two entries for one file, which content wins depends on the stored
    // CRC-32s; such payloads are only checked for safety.
    std::unordered_set<std::u16string> keys;
    for (const Entry& entry : entries) {
        if (!keys.insert(fuzzos::pathKey(fuzzos::UNPACK_DIRECTORY + u"\\" + entry.name)).second) return;
    }
    for (const Entry& entry : entries) {
        fuzzos::FileFacts facts = fuzzos::fileFacts(fuzzos::UNPACK_DIRECTORY + u"\\" + entry.name);
        if (!facts.exists || facts.size != entry.size) __builtin_trap();
        if (facts.crcKnown && facts.crc != entry.crc) __builtin_trap();
    }
}

// True for a name the launcher must accept: at most 1,023 units, components
// that are not empty and not made only of dots and spaces, no drive, stream
// or device colon, no "/".
static bool plainlyContained(const std::u16string& name) {
    if (name.size() > 1023) return false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = std::min(name.find(u'\\', start), name.size());
        bool substantial = false;
        for (size_t i = start; i < end; i++) {
            if (name[i] == u':' || name[i] == u'/') return false;
            if (name[i] != u'.' && name[i] != u' ') substantial = true;
        }
        if (!substantial) return false;
        start = end + 1;
    }
    return true;
}

// After a run that reported undecodable data: the independent reading must
// find the data undecodable too, or a name the launcher refuses.
static void checkDecodeFailure(const Reading& reading) {
    if (!reading.complete) return;
    for (const Entry& entry : reading.entries) {
        if (!plainlyContained(entry.name)) return;
    }
    __builtin_trap();  // a complete payload with acceptable names was refused
}

// Both unpacking runs, with the checks between them.
static void fuzzOne(const uint8_t* data, size_t size) {
    Run first = runLauncher(data, size);
    if (!first.decodeFailed && first.ending != Ending::Returned) return;
    Reading reading = readIndependently(data, size);
    if (first.decodeFailed) checkDecodeFailure(reading);
    if (first.ending != Ending::Returned) return;
    if (!fuzzos::allFilesClosed()) __builtin_trap();
    checkAgainstIndependentReading(reading);

    // Again over the files just written: unchanged files are reused, and a
    // payload that unpacked once unpacks again.
    if (runLauncher(data, size).ending != Ending::Returned) __builtin_trap();
    if (!fuzzos::allFilesClosed()) __builtin_trap();
    checkAgainstIndependentReading(reading);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzos::resetFileSystem();
    fuzzOne(data, size);
    // Everything allocated for this input is given back, so the fuzzer sees
    // as many frees as mallocs and has no leak to look for.
    resetLauncherState();
    fuzzos::releaseFileSystem();
    return 0;
}

#ifdef QUORLIN_FUZZ_STRUCTURED
// Mutations of compressed bytes seldom give a frame that still decodes, so
// entry names and sizes would hardly change. Most mutations here work on the
// decoded payload stream instead, which is compressed again and given a
// trailer; the rest work on the bytes as they are, to reach the decoder's
// failures and the frame's edges. Built only for the fuzzing engine, which
// provides LLVMFuzzerMutate.
extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

constexpr size_t MUTATED_STREAM_LIMIT = 1 << 20;

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
    std::minstd_rand random(seed);
    if (random() % 4 == 0) return LLVMFuzzerMutate(data, size, maxSize);
    std::string stream;
    if (!decodeAll(data, size, stream) || stream.size() > MUTATED_STREAM_LIMIT / 2) {
        return LLVMFuzzerMutate(data, size, maxSize);
    }
    size_t used = stream.size();
    stream.resize(std::max<size_t>(2 * used, 4096));
    stream.resize(LLVMFuzzerMutate((uint8_t*)stream.data(), used, stream.size()));

    static const int levels[] = {-5, 1, 3, 9};
    static ZSTD_CCtx* const compressor = ZSTD_createCCtx();
    if (compressor == nullptr) abort();
    std::string body(ZSTD_compressBound(stream.size()) + PAYLOAD_TRAILER_SIZE, '\0');
    size_t frame = ZSTD_compressCCtx(compressor, body.data(), body.size(), stream.data(), stream.size(),
                                     levels[random() % 4]);
    if (ZSTD_isError(frame)) return LLVMFuzzerMutate(data, size, maxSize);
    // The trailer: a 32-bit 0, then the resource's length minus 8 (the
    // resource being the 3-byte header and this body).
    uint64_t offset = 3 + frame + 4;
    memset(&body[frame], 0, 4);
    for (int i = 0; i < 8; i++) body[frame + 4 + i] = (char)(offset >> (8 * i));
    body.resize(frame + PAYLOAD_TRAILER_SIZE);
    if (body.size() > maxSize) return LLVMFuzzerMutate(data, size, maxSize);
    memcpy(data, body.data(), body.size());
    return body.size();
}
#endif
