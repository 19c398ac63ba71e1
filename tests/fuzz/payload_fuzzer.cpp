// Fuzz target for the payload stream reader, the entry index and the
// unpacking. The input is the payload resource after its 3-byte header (frame
// and trailer), optionally followed by an entry index: the index's bytes, its
// length as a 32-bit little-endian value, and the tag "INDX". Each input runs
// through exactly the calls the launcher makes. A bad payload must end in a
// message and exit code 2 or in an intended abort; the fake seam
// (tests/fake_os) traps on any write outside the unpack directory, and the
// sanitizers catch the rest.
//
// When the launcher's run succeeds, its result is compared with an
// independent reading of the same bytes: every file of the payload must be
// present with the entry's size and CRC-32. The same input is then unpacked a
// second time over the same file system, which exercises reuse, and must
// succeed again with the same files. When the run ends with the decoding
// message, the independent reading must find a reason for it.
//
// With an index, the parser's result is checked field by field, and each of
// the two runs is made twice from the same file system: on one processor
// (the serial unpacking, which ignores the index) and on two (the index
// check on two threads, then the decoding on a thread of its own beside the
// file work). Both runs must leave the same files, message and exit, unless
// the index run decoded nothing: then every file must meet its index record.
// Whether it decodes is itself predicted from the files. The same bytes are
// also read as the progress window's settings resource.
#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <zlib.h>
#include <zstd.h>

#include "../../paths/path_template.h"
#include "../../payload/carried_text.h"
#include "../../payload/crc.h"
#include "../../payload/entry_index.h"
#include "../../payload/entry_name.h"
#include "../../payload/payload_format.h"
#include "../../payload/payload_stream.h"
#include "../../payload/splash_image.h"
#include "../../payload/unpack.h"
#include "../../payload/unpack_plan.h"
#include "../../launcher/messages.h"
#include "../../os/os.h"

#include "../fake_os/fake_os.h"

// The fake system as the fuzzer runs it: names resolved as Windows resolves
// them, every file written inside the unpack directory and every folder made
// on the way to it or inside it (anything else traps), the endings landing
// back here, two processors, and files' content kept within bounds.
namespace fuzzos {
using namespace fake;

const std::u16string PROFILE = u"C:\\Users\\fuzz";
const std::u16string LOCAL_APP_DATA = u"C:\\Users\\fuzz\\AppData\\Local";
const std::u16string UNPACK_DIRECTORY = LOCAL_APP_DATA + u"\\Quorlin";

void resetFileSystem() {
    fake::reset();
    System& s = system();
    s.logging = false;
    s.windowsNames = true;
    s.confinedTo = UNPACK_DIRECTORY;
    s.landsOnEnd = true;
    s.processors = 2;
    s.processId = 4242;
    s.tempPath = LOCAL_APP_DATA + u"\\Temp\\";
    s.modulePath = u"C:\\Users\\fuzz\\Downloads\\app.exe";
    s.profile = PROFILE;
    s.localAppData = LOCAL_APP_DATA;
    s.storedFileLimit = 64 * 1024;
    s.storedBudget = 64 * 1024 * 1024;
    s.crcLimit = 32 * 1024 * 1024;
    s.directories.clear();
    for (const char16_t* directory : {u"C:", u"C:\\Users", u"C:\\Users\\fuzz", u"C:\\Users\\fuzz\\AppData",
                                      u"C:\\Users\\fuzz\\AppData\\Local"}) {
        s.directories.insert(pathKey(directory));
    }
}

void releaseFileSystem() { fake::release(); }
}  // namespace fuzzos

using fuzzos::Ending;

// The launcher's built-in template for the unpack directory (launcher/unpack_template.cpp).
static const char16_t UNPACK_DIRECTORY_SPEC[] = u"{CACHE_DIR}\\Quorlin";

static UnpackContext unpacking;  // as the run sequence owns it
static Messages messages;        // likewise

// Everything the launcher's code keeps between calls goes back to how a new
// process finds it.
static void resetLauncherState() {
    unpacking.directory[0] = 0;
    unpacking.childProgram[0] = 0;
    endUnpackContext(&unpacking);
    unpacking.stream = PayloadStream();
}

// A run that ended in osExit or osAbort left the stream open.
static void releaseStream() {
    ZSTD_freeDCtx(unpacking.stream.context);
    free(unpacking.stream.output.dst);
    unpacking.stream = PayloadStream();
}

// ---- The input ---------------------------------------------------------------

constexpr uint8_t INDEX_TAG[4] = {'I', 'N', 'D', 'X'};
constexpr size_t INDEX_SUFFIX_SIZE = 4 + sizeof INDEX_TAG;  // the index's length, then the tag

// Each part in a buffer of its exact size, so that a read past its end is
// caught rather than landing in the next part.
struct Input {
    std::vector<uint8_t> resource;  // the header, then the body
    std::vector<uint8_t> index;
    bool hasIndex;
};

static Input splitInput(const uint8_t* data, size_t size) {
    Input input;
    size_t body = size;
    input.hasIndex = false;
    if (size >= INDEX_SUFFIX_SIZE && memcmp(data + size - sizeof INDEX_TAG, INDEX_TAG, sizeof INDEX_TAG) == 0) {
        const uint8_t* length = data + size - INDEX_SUFFIX_SIZE;
        size_t indexLength = length[0] | length[1] << 8 | length[2] << 16 | (size_t)length[3] << 24;
        if (indexLength <= size - INDEX_SUFFIX_SIZE) {
            input.hasIndex = true;
            body = size - INDEX_SUFFIX_SIZE - indexLength;
            input.index.assign(data + body, data + body + indexLength);
        }
    }
    input.resource.assign(PAYLOAD_HEADER, PAYLOAD_HEADER + sizeof PAYLOAD_HEADER);
    input.resource.insert(input.resource.end(), data, data + body);
    return input;
}

// The body after the header: what the independent reading decodes.
static const uint8_t* bodyOf(const Input& input) { return input.resource.data() + sizeof PAYLOAD_HEADER; }
static size_t bodySizeOf(const Input& input) { return input.resource.size() - sizeof PAYLOAD_HEADER; }

// ---- The launcher's run -------------------------------------------------------

struct Run {
    Ending ending;
    std::string message;
    std::u16string child;
    UnpackStats stats;
    bool decodeFailed() const { return message == MESSAGE_DECODE_FAILED "\n"; }
};

// The launcher's sequence after its header check, on the given number of
// processors. Standard output is caught in memory, to tell which message a
// run ended with; standard error goes nowhere. With QUORLIN_FUZZ_VERBOSE
// set, both reach the terminal.
static Run runLauncher(const Input& input, uint32_t processors) {
    static const bool verbose = getenv("QUORLIN_FUZZ_VERBOSE") != nullptr;
    static char captured[512];
    static FILE* output = fmemopen(captured, sizeof captured, "w");
    static FILE* nowhere = fopen("/dev/null", "w");
    static const uint8_t emptyIndex[1] = {0};
    if (output == nullptr || nowhere == nullptr) abort();
    FILE* savedOut = stdout;
    FILE* savedError = stderr;
    rewind(output);
    stdout = output;
    if (!verbose) stderr = nowhere;
    resetLauncherState();
    Run run{Ending::Returned, "", u"", {false, false}};
    const uint8_t* index = !input.hasIndex ? nullptr : input.index.empty() ? emptyIndex : input.index.data();
    if (setjmp(fuzzos::landing) == 0) {
        fuzzos::landingArmed = true;
        if (expandPathTemplate(unpacking.directory, UNPACK_DIRECTORY_SPEC, WIDE_PATH_CAPACITY) != ExpansionResult::DONE) {
            __builtin_trap();
        }
        UnpackFailure failure;
        if (!unpackResources(&unpacking, input.resource.data(), input.resource.size(), index, input.index.size(), processors,
                             &failure, &run.stats)) {
            failToUnpack(&messages, &failure);
        }
        fuzzos::landingArmed = false;
    } else {
        run.ending = fuzzos::lastEnding;
        releaseStream();
    }
    fflush(output);
    run.message.assign(captured, std::min((size_t)ftell(output), sizeof captured - 1));
    fflush(stderr);
    stdout = savedOut;
    stderr = savedError;
    if (verbose) fputs(run.message.c_str(), stdout);
    run.child = unpacking.childProgram;
    return run;
}

// ---- The independent reading ------------------------------------------------

constexpr size_t DECODED_LIMIT = 32 * 1024 * 1024;  // beyond this, no comparison

// Decodes as the launcher's reader does: every call offers all remaining input
// and a fresh 131,072-byte output, and decoding goes on while input is left
// or the last output came back full. (The decoder may take a one-shot path
// that depends on the output room, so the room must match to get the same
// bytes out.) Returns false when the output grew past DECODED_LIMIT.
//
// A new decoder every time, as the launcher makes one per process: one that
// has decoded before, even reset, can take a damaged frame further (a frame
// whose content outgrows the size its header declares decoded to the end).
static bool decodeAll(const uint8_t* data, size_t size, std::string& out) {
    static std::vector<char> room(131072);
    ZSTD_DCtx* context = ZSTD_createDCtx();
    if (context == nullptr) abort();
    ZSTD_inBuffer input = {data, size, 0};
    bool lastFull = false;
    bool withinLimit = true;
    while (input.pos < input.size || lastFull) {
        ZSTD_outBuffer output = {room.data(), room.size(), 0};
        size_t result = ZSTD_decompressStream(context, &output, &input);
        if (ZSTD_isError(result)) break;
        out.append(room.data(), output.pos);
        lastFull = output.pos == output.size;
        if (out.size() > DECODED_LIMIT) {
            withinLimit = false;
            break;
        }
    }
    ZSTD_freeDCtx(context);
    return withinLimit;
}

struct Entry {
    std::u16string name;
    uint64_t size;
    uint32_t storedCrc;
    uint32_t crc;  // of the data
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
        entry.storedCrc = (uint32_t)storedCrc;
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
    if (firstTarget != unpacking.childProgram) __builtin_trap();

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

// A component Windows takes for a device: its stem (up to the first dot,
// less trailing spaces) is CON, PRN, AUX, NUL, CONIN$, CONOUT$, or COM or LPT
// and one digit (superscripts 1 to 3 included), in any case.
static bool namesDevice(std::u16string_view component) {
    std::u16string stem(component.substr(0, std::min(component.find(u'.'), component.size())));
    while (!stem.empty() && stem.back() == u' ') stem.pop_back();
    for (char16_t& unit : stem) unit = unit >= u'a' && unit <= u'z' ? (char16_t)(unit - 32) : unit;
    for (const char16_t* device : {u"CON", u"PRN", u"AUX", u"NUL", u"CONIN$", u"CONOUT$"}) {
        if (stem == device) return true;
    }
    if (stem.size() != 4 || (stem.compare(0, 3, u"COM") != 0 && stem.compare(0, 3, u"LPT") != 0)) return false;
    return (stem[3] >= u'0' && stem[3] <= u'9') || stem[3] == u'\u00B9' || stem[3] == u'\u00B2' ||
           stem[3] == u'\u00B3';
}

// True for a name the launcher must accept: at most 1,023 units, components
// that are not empty, not made only of dots and spaces and name no device, no
// drive, stream or device colon, no "/".
static bool plainlyContained(const std::u16string& name) {
    if (name.empty() || name.size() > 1023) return false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = std::min(name.find(u'\\', start), name.size());
        bool substantial = false;
        for (size_t i = start; i < end; i++) {
            if (name[i] == u':' || name[i] == u'/' || name[i] == 0) return false;
            if (name[i] != u'.' && name[i] != u' ') substantial = true;
        }
        if (!substantial || namesDevice(std::u16string_view(name).substr(start, end - start))) return false;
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

// ---- The entry index ----------------------------------------------------------

struct Record {
    std::u16string name;
    uint64_t size;
    uint32_t storedCrc;
};

struct IndexReading {
    bool parsed;  // parseEntryIndex accepted it
    bool bound;   // and it is bound to this payload
    std::vector<Record> records;
};

static uint32_t loadLittle(const uint8_t* bytes, unsigned count) {
    uint32_t value = 0;
    for (unsigned i = count; i > 0; i--) value = value << 8 | bytes[i - 1];
    return value;
}

// The parser's verdict, checked against what the bytes say: a refusal leaves
// its output untouched and has a reason; an acceptance has a matching
// checksum, records that fill the index exactly, and names the launcher
// accepts, each read back the same way.
static IndexReading readIndex(const Input& input) {
    IndexReading reading{false, false, {}};
    if (!input.hasIndex) return reading;
    const uint8_t* data = input.index.empty() ? nullptr : input.index.data();
    uint64_t length = input.index.size();
    EntryIndex index;
    memset(&index, 0xA5, sizeof index);
    EntryIndex untouched = index;
    EntryIndexError error = parseEntryIndex(data, length, &index);

    // The records as the layout gives them, read independently.
    bool wellFormed = length >= ENTRY_INDEX_HEADER_SIZE + ENTRY_INDEX_CHECKSUM_SIZE &&
                      memcmp(data, ENTRY_INDEX_MAGIC, 4) == 0 && loadLittle(data + 4, 4) == ENTRY_INDEX_VERSION;
    std::vector<Record> records;
    if (wellFormed) {
        uint64_t end = length - ENTRY_INDEX_CHECKSUM_SIZE;
        uint64_t at = ENTRY_INDEX_HEADER_SIZE;
        uint32_t count = loadLittle(data + 20, 4);
        for (uint32_t i = 0; i < count && wellFormed; i++) {
            if (end - at < 2) { wellFormed = false; break; }
            uint32_t units = loadLittle(data + at, 2);
            at += 2;
            if (end - at < 2ull * units + 12) { wellFormed = false; break; }
            Record record;
            for (uint32_t unit = 0; unit < units; unit++) record.name += (char16_t)loadLittle(data + at + 2 * unit, 2);
            at += 2ull * units;
            record.size = loadLittle(data + at, 4) | (uint64_t)loadLittle(data + at + 4, 4) << 32;
            record.storedCrc = loadLittle(data + at + 8, 4);
            at += 12;
            records.push_back(record);
        }
        wellFormed = wellFormed && at == end &&
                     (uint32_t)crc32(0, data, (uInt)end) == loadLittle(data + end, 4);
    }
    // Names the launcher must accept, and names it may accept (its own rule,
    // which also lets "/" and empty components through).
    bool allPlain = true, allAcceptable = true;
    for (const Record& record : records) {
        allPlain = allPlain && plainlyContained(record.name);
        allAcceptable = allAcceptable && !record.name.empty() && record.name.size() < PAYLOAD_NAME_CAPACITY &&
                        record.name.find(u'\0') == std::u16string::npos && isUnpackableName(record.name.c_str());
    }

    if (error != ENTRY_INDEX_OK) {
        if (memcmp(&index, &untouched, sizeof index) != 0) __builtin_trap();  // a refusal wrote its output
        if (wellFormed && allPlain) __builtin_trap();                        // a good index was refused
        return reading;
    }
    if (!wellFormed || !allAcceptable) __builtin_trap();  // a bad index was accepted
    if (index.data != data || index.length != length || index.entryCount != records.size()) __builtin_trap();
    if (index.payloadLength != (loadLittle(data + 8, 4) | (uint64_t)loadLittle(data + 12, 4) << 32) ||
        index.contentChecksum != loadLittle(data + 16, 4)) {
        __builtin_trap();
    }
    // Every record read back through readIndexEntry, then nothing more.
    static IndexEntry entry;
    uint64_t offset = ENTRY_INDEX_HEADER_SIZE;
    for (const Record& record : records) {
        uint64_t before = offset;
        if (!readIndexEntry(&index, &offset, &entry) || offset <= before || offset > length - 4) __builtin_trap();
        if (entry.nameLength != record.name.size() || entry.name[entry.nameLength] != 0 ||
            record.name.compare(0, std::u16string::npos, entry.name, entry.nameLength) != 0 ||
            entry.size != record.size || entry.storedCrc != record.storedCrc) {
            __builtin_trap();
        }
    }
    if (readIndexEntry(&index, &offset, &entry)) __builtin_trap();

    // Bound: the payload has its header, a frame with a content checksum and
    // a good trailer, and its length and checksum are the index's.
    const std::vector<uint8_t>& resource = input.resource;
    size_t size = resource.size();
    bool bound = size >= 3 + 4 + 1 + 4 + PAYLOAD_TRAILER_SIZE && loadLittle(resource.data() + 3, 4) == 0xFD2FB528 &&
                 (resource[7] & 0x04) != 0 && loadLittle(resource.data() + size - 12, 4) == 0 &&
                 (loadLittle(resource.data() + size - 8, 4) | (uint64_t)loadLittle(resource.data() + size - 4, 4) << 32) ==
                     size - 8 &&
                 index.payloadLength == size && index.contentChecksum == loadLittle(resource.data() + size - 16, 4);
    if (isEntryIndexBound(&index, resource.data(), size) != bound) __builtin_trap();
    reading.parsed = true;
    reading.bound = bound;
    reading.records = records;
    return reading;
}

// True when the index lists exactly the entries the payload decodes to.
static bool listsEntries(const IndexReading& index, const Reading& reading) {
    if (!reading.complete || index.records.size() != reading.entries.size()) return false;
    for (size_t i = 0; i < index.records.size(); i++) {
        const Record& record = index.records[i];
        const Entry& entry = reading.entries[i];
        if (record.name != entry.name || record.size != entry.size || record.storedCrc != entry.storedCrc) return false;
    }
    return true;
}

// An index for these entries, bound to the payload whose body is given.
static std::string indexFor(const std::string& body, const std::vector<Entry>& entries) {
    uint64_t units = 0;
    for (const Entry& entry : entries) units += std::min<size_t>(entry.name.size(), 0xFFFF);
    std::string index(entryIndexEncodedSize(units, (uint32_t)entries.size()), '\0');
    uint8_t* out = (uint8_t*)index.data();
    PayloadBinding binding = {sizeof PAYLOAD_HEADER + body.size(), 0};
    if (body.size() >= PAYLOAD_TRAILER_SIZE + 4) {
        binding.contentChecksum = loadLittle((const uint8_t*)body.data() + body.size() - PAYLOAD_TRAILER_SIZE - 4, 4);
    }
    uint64_t offset = writeEntryIndexHeader(out, &binding, (uint32_t)entries.size());
    for (const Entry& entry : entries) {
        offset = writeIndexEntry(out, offset, entry.name.data(), (uint16_t)std::min<size_t>(entry.name.size(), 0xFFFF),
                                 entry.size, entry.storedCrc);
    }
    finishEntryIndex(out, offset);
    return index;
}

// The writer's index for a payload that decodes completely, with names the
// launcher accepts, parses back to exactly its entries and is bound to it
// when the frame carries a content checksum.
static void checkIndexRoundTrip(const Input& input, const Reading& reading) {
    if (!reading.complete) return;
    for (const Entry& entry : reading.entries) {
        if (entry.name.size() >= PAYLOAD_NAME_CAPACITY || !isUnpackableName(entry.name.c_str())) return;
    }
    std::string body((const char*)bodyOf(input), bodySizeOf(input));
    std::string index = indexFor(body, reading.entries);
    Input written = {input.resource, std::vector<uint8_t>(index.begin(), index.end()), true};
    IndexReading back = readIndex(written);
    if (!back.parsed || !listsEntries(back, reading)) __builtin_trap();
    PayloadBinding binding;
    if (readPayloadBinding(input.resource.data(), input.resource.size(), &binding) && !back.bound) __builtin_trap();
}

// Whether the index check finds every file intact, by the reuse rule: the
// file is there, readable, of the record's size and CRC-32 (0 read as 1).
static bool everyRecordIntact(const IndexReading& index) {
    for (const Record& record : index.records) {
        fuzzos::FileFacts facts = fuzzos::fileFacts(fuzzos::UNPACK_DIRECTORY + u"\\" + record.name);
        if (!facts.exists || !facts.readable || facts.size != record.size ||
            crcAsStored(facts.crc) != crcAsStored(record.storedCrc)) {
            return false;
        }
    }
    return true;
}

// The run on two processors from the state saved in slot `start`, against
// the serial run from the same state (`serial`, which left slot `after`).
// The index is used exactly when it parses and is bound (and its paths fit,
// which only the launcher knows); nothing is decoded exactly when every file
// meets its record, and then nothing is written and the child is the first
// record's. Otherwise the two runs leave the same files, message and exit.
static void checkIndexedRun(const Input& input, const IndexReading& index, const Run& serial, int start, int after) {
    fuzzos::restoreFileSystem(start);
    bool intactBefore = index.bound && everyRecordIntact(index);
    Run indexed = runLauncher(input, 2);
    if (indexed.stats.usedIndex && !index.bound) __builtin_trap();  // an index not bound to the payload was used
    if (indexed.stats.usedIndex && indexed.stats.decoded == intactBefore) {
        __builtin_trap();  // decoded with every file intact, or trusted a file that differs
    }
    if (indexed.stats.usedIndex && !indexed.stats.decoded) {
        if (indexed.ending != Ending::Returned || !fuzzos::sameAsSaved(start)) __builtin_trap();
        std::u16string first = index.records.empty() ? u"" : fuzzos::UNPACK_DIRECTORY + u"\\" + index.records[0].name;
        if (indexed.child != first) __builtin_trap();
        return;
    }
    if (indexed.ending != serial.ending || indexed.message != serial.message) __builtin_trap();
    if (indexed.ending == Ending::Returned && indexed.child != serial.child) __builtin_trap();
    if (!fuzzos::sameAsSaved(after)) __builtin_trap();
}

// The runs, with the checks between them. With an index, slot 0 keeps the
// state a run starts from and slot 1 the state the first serial run left;
// for the second pair, slot 1 is the start and slot 0 what the serial run left.
static void fuzzOne(const uint8_t* data, size_t size) {
    // The progress window's settings, which the launcher reads from its own
    // resource: whatever the bytes, the text stays within its buffer, ended.
    static StartWindowSettings settings;
    if (readStartWindowResource(data, size, &settings) && settings.text[size / 2 - 2] != 0) __builtin_trap();
    // The splash image: taken only when its pixels are exactly the bytes
    // after its header, so the launcher never reads past the resource.
    SplashImage splash;
    if (readSplashResource(data, size, &splash) &&
        (splash.pixels != data + SPLASH_HEADER_SIZE || size - SPLASH_HEADER_SIZE != 4ull * splash.width * splash.height)) {
        __builtin_trap();
    }
    Input input = splitInput(data, size);
    IndexReading index = readIndex(input);
    bool indexRuns = input.hasIndex;

    if (indexRuns) fuzzos::saveFileSystem(0);
    Run first = runLauncher(input, 1);
    if (indexRuns) fuzzos::saveFileSystem(1);
    Reading reading{};
    if (first.decodeFailed() || first.ending == Ending::Returned || indexRuns) {
        reading = readIndependently(bodyOf(input), bodySizeOf(input));
    }
    if (first.decodeFailed()) checkDecodeFailure(reading);
    checkIndexRoundTrip(input, reading);
    if (first.ending == Ending::Returned) {
        if (!fuzzos::allFilesClosed()) __builtin_trap();
        checkAgainstIndependentReading(reading);
    }
    // Two entries for one file: which content wins depends on what is on
    // disk when each is checked, and the index check looks before any is
    // written; such payloads are only checked for safety on two processors.
    bool sameFileTwice = false;
    std::unordered_set<std::u16string> keys;
    for (const Entry& entry : reading.entries) {
        sameFileTwice |= !keys.insert(fuzzos::pathKey(fuzzos::UNPACK_DIRECTORY + u"\\" + entry.name)).second;
    }
    if (indexRuns && !sameFileTwice) checkIndexedRun(input, index, first, 0, 1);
    if (first.ending != Ending::Returned) return;

    // Again over the files just written: unchanged files are reused, and a
    // payload that unpacked once unpacks again.
    if (indexRuns) fuzzos::restoreFileSystem(1);
    Run second = runLauncher(input, 1);
    if (second.ending != Ending::Returned) __builtin_trap();
    if (!fuzzos::allFilesClosed()) __builtin_trap();
    checkAgainstIndependentReading(reading);
    if (indexRuns && !sameFileTwice) {
        fuzzos::saveFileSystem(0);
        checkIndexedRun(input, index, second, 1, 0);
    }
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
// decoded payload stream instead, which is compressed again (mostly with a
// content checksum, which an index needs) and given a trailer; the index
// then is made anew for it, kept from before (and so no longer bound), or
// dropped. Others change an index's records and seal it with a correct
// checksum, so that the parser's later checks and a bound index that lies
// are reached; the rest work on the bytes as they are, to reach the
// decoder's failures and the frame's edges. Built only for the fuzzing
// engine, which provides LLVMFuzzerMutate.
extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

constexpr size_t MUTATED_STREAM_LIMIT = 1 << 20;

// The body, then the index with its length and the tag; 0 when it does not fit.
static size_t assemble(uint8_t* data, size_t maxSize, const std::string& body, const std::string* index) {
    size_t size = body.size() + (index == nullptr ? 0 : index->size() + INDEX_SUFFIX_SIZE);
    if (size > maxSize) return 0;
    memcpy(data, body.data(), body.size());
    if (index != nullptr) {
        uint8_t* at = data + body.size();
        memcpy(at, index->data(), index->size());
        at += index->size();
        for (int i = 0; i < 4; i++) at[i] = (uint8_t)(index->size() >> (8 * i));
        memcpy(at + 4, INDEX_TAG, sizeof INDEX_TAG);
    }
    return size;
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
    std::minstd_rand random(seed);
    unsigned choice = random() % 8;
    if (choice == 0) return LLVMFuzzerMutate(data, size, maxSize);
    Input input = splitInput(data, size);
    std::string body((const char*)bodyOf(input), bodySizeOf(input));
    std::string index(input.index.begin(), input.index.end());
    size_t made = 0;

    if (choice == 1 && input.hasIndex && index.size() >= ENTRY_INDEX_HEADER_SIZE + ENTRY_INDEX_CHECKSUM_SIZE) {
        // The records changed, the header kept, the checksum made right.
        size_t records = index.size() - ENTRY_INDEX_HEADER_SIZE - ENTRY_INDEX_CHECKSUM_SIZE;
        std::string changed = index.substr(ENTRY_INDEX_HEADER_SIZE, records);
        changed.resize(std::max<size_t>(2 * records, 64));
        changed.resize(LLVMFuzzerMutate((uint8_t*)changed.data(), records, changed.size()));
        index = index.substr(0, ENTRY_INDEX_HEADER_SIZE) + changed + std::string(ENTRY_INDEX_CHECKSUM_SIZE, '\0');
        finishEntryIndex((uint8_t*)index.data(), index.size() - ENTRY_INDEX_CHECKSUM_SIZE);
        made = assemble(data, maxSize, body, &index);
    } else if (choice == 2 && input.hasIndex) {
        made = assemble(data, maxSize, body, nullptr);
    } else {
        std::string stream;
        if (!decodeAll((const uint8_t*)body.data(), body.size(), stream) || stream.size() > MUTATED_STREAM_LIMIT / 2) {
            return LLVMFuzzerMutate(data, size, maxSize);
        }
        size_t used = stream.size();
        stream.resize(std::max<size_t>(2 * used, 4096));
        stream.resize(LLVMFuzzerMutate((uint8_t*)stream.data(), used, stream.size()));

        static const int levels[] = {-5, 1, 3, 9};
        static ZSTD_CCtx* const compressor = ZSTD_createCCtx();
        if (compressor == nullptr) abort();
        ZSTD_CCtx_reset(compressor, ZSTD_reset_session_and_parameters);
        ZSTD_CCtx_setParameter(compressor, ZSTD_c_compressionLevel, levels[random() % 4]);
        ZSTD_CCtx_setParameter(compressor, ZSTD_c_checksumFlag, random() % 8 != 0);
        std::string frame(ZSTD_compressBound(stream.size()), '\0');
        size_t frameSize = ZSTD_compress2(compressor, frame.data(), frame.size(), stream.data(), stream.size());
        if (ZSTD_isError(frameSize)) return LLVMFuzzerMutate(data, size, maxSize);
        // The trailer: a 32-bit 0, then the resource's length minus 8 (the
        // resource being the 3-byte header and this body).
        body = frame.substr(0, frameSize) + std::string(PAYLOAD_TRAILER_SIZE, '\0');
        uint64_t offset = sizeof PAYLOAD_HEADER + frameSize + 4;
        for (int i = 0; i < 8; i++) body[frameSize + 4 + i] = (char)(offset >> (8 * i));

        unsigned indexChoice = random() % 4;
        std::vector<Entry> entries;
        if (indexChoice <= 1 && parseEntries(stream, entries)) {
            index = indexFor(body, entries);
            made = assemble(data, maxSize, body, &index);
        } else if (indexChoice == 2 && input.hasIndex) {
            made = assemble(data, maxSize, body, &index);
        } else {
            made = assemble(data, maxSize, body, nullptr);
        }
    }
    return made > 0 ? made : LLVMFuzzerMutate(data, size, maxSize);
}
#endif
