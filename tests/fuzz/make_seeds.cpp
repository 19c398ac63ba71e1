// Writes the fuzzer's seed corpus into the directory named by argv[1] (and,
// with a second directory, the verified-state fuzzer's seeds there): the
// bytes after the 3-byte header of payload resources made with the project's
// own writer (frame and trailer), plus a few damaged ones. Each seed is one
// shape the reader and the unpacking must handle; all are deterministic and
// under 200 KB.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../../payload/crc.h"
#include "../../packer/pack/payload_reader.h"
#include "../../payload/entry_index.h"
#include "../../payload/verified_state_format.h"
#include "../host/payload_bytes.h"

using testbytes::endMarker;
using testbytes::entry;
using testbytes::noise;
using testbytes::rawEntry;

namespace fs = std::filesystem;

static fs::path directory;
static int written = 0;

static void seed(const std::string& name, const std::string& body) {
    std::ofstream out(directory / name, std::ios::binary | std::ios::trunc);
    out.write(body.data(), (std::streamsize)body.size());
    if (!out) {
        fprintf(stderr, "make_seeds: cannot write %s\n", (directory / name).c_str());
        exit(1);
    }
    written++;
}

// The resource without its header.
static std::string afterHeader(const std::string& resource) { return resource.substr(3); }

static std::string bodyOf(const std::string& stream, int level = 3) {
    return afterHeader(testbytes::resourceFor(stream, level));
}

static std::u16string repeated(const std::u16string& part, size_t units) {
    std::u16string out;
    while (out.size() < units) out += part;
    out.resize(units);
    return out;
}

// A body whose frame ends with its content checksum, as the packer writes
// it when it adds an entry index.
static std::string checkedBodyOf(const std::string& stream) {
    return afterHeader(quorlin::wrapPayloadResource(quorlin::compressFrame(stream, 3, 27, true)));
}

// The index for these entries (name and data), bound to the given body.
static std::string indexFor(const std::string& body, const std::vector<std::pair<std::u16string, std::string>>& files) {
    std::vector<quorlin::EntryInfo> entries;
    for (const auto& [name, data] : files) {
        entries.push_back({name, data.size(), crcAsStored(testbytes::crcOf(data))});
    }
    return quorlin::encodeEntryIndex("QZY" + body, entries);
}

// The fuzz input for a body and an index: the index, its 32-bit length and
// the tag "INDX" follow the body.
static std::string withIndex(const std::string& body, const std::string& index) {
    std::string out = body + index;
    testbytes::appendLittleEndian(out, index.size(), 4);
    return out + "INDX";
}

// An index whose records were changed after it was made, sealed again with a
// correct checksum.
static std::string resealed(std::string index) {
    finishEntryIndex((uint8_t*)index.data(), index.size() - ENTRY_INDEX_CHECKSUM_SIZE);
    return index;
}

// A valid first entry, so that the child's path is set before the entry under
// test is reached.
static const std::string MAIN = entry(u"main.exe", "MZ main");

// A verified state of count entries as a launcher writes it, each entry's
// fields distinct.
static std::string verifiedState(uint32_t count) {
    std::string bytes(verifiedStateSize(count), '\0');
    VerifiedStateHeader header = {count, 0x0123456789abcdefull, 133485408000000000LL, 133485408100000000LL};
    writeVerifiedStateHeader((uint8_t*)bytes.data(), &header);
    for (uint32_t i = 0; i < count; i++) {
        VerifiedEntry entry = {{i * 10ull, 133485400000000000LL + i, 133485400000000000LL + 2 * i, 1000ull + i, 2049, i % 3 != 0}};
        writeVerifiedEntry((uint8_t*)bytes.data(), i, &entry);
    }
    sealVerifiedState((uint8_t*)bytes.data(), count);
    return bytes;
}

static void verifiedStateSeeds() {
    seed("state-no-entries", verifiedState(0));
    seed("state-three-entries", verifiedState(3));
    seed("state-forty-entries", verifiedState(40));
    std::string damaged = verifiedState(3);
    damaged[VERIFIED_STATE_HEADER_SIZE + 5] ^= 1;
    seed("state-damaged", damaged);
    std::string rules = verifiedState(3);
    rules[8] = 2;
    sealVerifiedState((uint8_t*)rules.data(), 3);
    seed("state-other-rules", rules);
    seed("state-cut", verifiedState(3).substr(0, 60));
}

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        fprintf(stderr, "usage: make_seeds DIRECTORY [VERIFIED-STATE-DIRECTORY]\n");
        return 2;
    }
    if (argc == 3) {
        directory = argv[2];
        std::error_code error;
        fs::create_directories(directory, error);
        verifiedStateSeeds();
        printf("make_seeds: %d verified-state seeds in %s\n", written, directory.c_str());
        written = 0;
    }
    directory = argv[1];
    std::error_code error;
    fs::create_directories(directory, error);

    const std::string app = MAIN + entry(u"data\\a.txt", "alpha") + entry(u"data\\deep\\b.bin", std::string(5000, 'b')) +
                            entry(u"lib\\x\\y\\z.dll", noise(3000, 7)) + entry(u"empty", "") + endMarker();

    // Well-formed payloads.
    seed("end-marker-only", bodyOf(endMarker()));
    seed("one-entry", bodyOf(MAIN + endMarker()));
    seed("nested", bodyOf(app));
    seed("empty-file", bodyOf(entry(u"empty", "") + endMarker()));
    seed("over-32k", bodyOf(entry(u"big.bin", noise(40000, 1)) + endMarker()));
    seed("over-64k-compressible", bodyOf(MAIN + entry(u"large.bin", std::string(70000, 'L')) + endMarker()));
    seed("stored-crc-zero", bodyOf(rawEntry(u"zero", "abc", 0) + endMarker()));
    seed("data-crc-zero", bodyOf(entry(u"crc0", testbytes::withCrcZero("prefix")) + endMarker()));
    seed("duplicate-names", bodyOf(entry(u"same", "1") + entry(u"SAME", "22") + entry(u"same", "1") + endMarker()));
    seed("unicode-names", bodyOf(entry(u"\u0434\u0430\u043d\u043d\u044b\u0435\\\u0444\u0430\u0439\u043b.txt", "ru") +
                                 entry(u"\xD83D\xDE00.txt", "smile") + entry(u"lone\xD800", "lone") + endMarker()));
    seed("dots-inside", bodyOf(MAIN + entry(u".hidden", "h") + entry(u"a.b\\c..d", "c") + entry(u"x\\.\\y", "y") +
                               entry(u"trailing. ", "t") + endMarker()));

    // Names at and past the name buffer, and paths deep enough to walk far.
    seed("name-1023-second", bodyOf(MAIN + entry(repeated(u"n", 1023), "x") + endMarker()));
    seed("name-1023-first", bodyOf(entry(repeated(u"n", 1023), "x") + endMarker()));
    seed("name-1024", bodyOf(MAIN + entry(repeated(u"n", 1024), "x") + endMarker()));
    seed("deep-path", bodyOf(MAIN + entry(repeated(u"a\\", 1023), "deep") + endMarker()));
    std::string manyDirectories = MAIN;
    for (int i = 0; i < 1100; i++) {
        char name[16];
        snprintf(name, sizeof name, "d%04d\\f", i);
        manyDirectories += entry(quorlin::toUtf16(name), "");
    }
    seed("many-directories", bodyOf(manyDirectories + endMarker()));

    // Names the launcher refuses, or that do not resolve to a file.
    const std::u16string refused[] = {u"..\\evil.exe", u"a\\..\\..\\evil", u"a/../../evil", u".. \\evil",
                                      u"...\\evil",    u"C:\\evil",        u"\\evil",       u"/evil",
                                      u"a:stream",     u"a\\. .\\evil"};
    int index = 0;
    for (const std::u16string& name : refused) {
        seed("refused-" + std::to_string(index++), bodyOf(MAIN + entry(name, "evil") + endMarker()));
    }
    seed("slash-name", bodyOf(MAIN + entry(u"a/b", "slash") + endMarker()));
    seed("dot-name", bodyOf(MAIN + entry(u".", "dot") + endMarker()));
    seed("file-then-directory", bodyOf(entry(u"a", "x") + entry(u"a\\b", "y") + endMarker()));
    seed("directory-then-file", bodyOf(entry(u"a\\b", "y") + entry(u"a", "x") + endMarker()));

    // Data around the 131,072-byte buffer: an entry header that straddles it,
    // and a 32 KiB chunk that does.
    const size_t header = 2 * 2 + 12;  // name "a" and its NUL, size, crc
    seed("header-across-buffer",
         bodyOf(entry(u"a", noise(131072 - header - 5, 2)) + entry(u"b", "straddling") + endMarker()));
    seed("chunk-across-buffer", bodyOf(entry(u"c", noise(140000, 3)) + endMarker()));

    // Compression levels, and the writer as the packer uses it.
    for (int level : {-5, 1, 19}) seed("level" + std::to_string(level), bodyOf(app, level));
    std::vector<quorlin::PackEntry> entries = {{u"main.exe", {}, std::string("MZ main")},
                                               {u"data\\a.txt", {}, std::string("alpha")},
                                               {u"data\\b.bin", {}, std::string(9000, 'q')}};
    quorlin::PackOptions options;
    options.level = 19;
    seed("writer", afterHeader(quorlin::writePayload(entries, options)));

    // Two frames one after the other: the stream goes on into the second.
    std::string half = app.substr(0, app.size() / 2);
    std::string rest = app.substr(app.size() / 2);
    seed("two-frames", afterHeader(quorlin::wrapPayloadResource(quorlin::compressFrame(half, 3, 27) +
                                                                quorlin::compressFrame(rest, 3, 27))));

    // Damaged payloads.
    std::string frame = quorlin::compressFrame(app, 3, 27);
    seed("no-trailer", frame);
    seed("truncated", bodyOf(app).substr(0, bodyOf(app).size() / 2));
    seed("no-end-marker", bodyOf(MAIN + entry(u"b", "b")));
    std::string huge;  // an entry that claims far more data than follows
    for (char16_t unit : std::u16string(u"huge")) testbytes::appendLittleEndian(huge, unit, 2);
    testbytes::appendLittleEndian(huge, 0, 2);
    testbytes::appendLittleEndian(huge, UINT64_MAX, 8);
    testbytes::appendLittleEndian(huge, 1, 4);
    seed("size-past-end", bodyOf(MAIN + huge + "short"));

    // Payloads with an entry index beside them: made for them, or not.
    const std::vector<std::pair<std::u16string, std::string>> files = {
        {u"main.exe", "MZ main"}, {u"data\\a.txt", "alpha"}, {u"data\\deep\\b.bin", std::string(5000, 'b')},
        {u"lib\\z.dll", noise(3000, 7)}, {u"empty", ""}};
    std::string stream;
    for (const auto& [name, data] : files) stream += entry(name, data);
    stream += endMarker();
    const std::string checked = checkedBodyOf(stream);
    const std::string entryIndex = indexFor(checked, files);
    seed("index-bound", withIndex(checked, entryIndex));
    seed("index-no-entries", withIndex(checkedBodyOf(endMarker()), indexFor(checkedBodyOf(endMarker()), {})));
    seed("index-large-file", withIndex(checkedBodyOf(entry(u"big.bin", noise(70000, 4)) + endMarker()),
                                       indexFor(checkedBodyOf(entry(u"big.bin", noise(70000, 4)) + endMarker()),
                                                {{u"big.bin", noise(70000, 4)}})));
    seed("index-empty", withIndex(checked, ""));
    seed("index-truncated", withIndex(checked, entryIndex.substr(0, entryIndex.size() / 2)));
    std::string flipped = entryIndex;
    flipped[ENTRY_INDEX_HEADER_SIZE + 3] ^= 0x20;  // a unit of the first name
    seed("index-flipped-byte", withIndex(checked, flipped));
    seed("index-of-another-payload", withIndex(checkedBodyOf(MAIN + endMarker()), entryIndex));
    seed("index-frame-without-checksum", withIndex(bodyOf(stream), entryIndex));
    // Bound, but lying: the first file's size is one more than the stream's.
    std::string lying = entryIndex;
    lying[ENTRY_INDEX_HEADER_SIZE + 2 + 2 * 8] += 1;
    seed("index-bound-lying", withIndex(checked, resealed(lying)));
    // Bound, but naming a file that climbs out of the unpack directory.
    std::string climbing = indexFor(checked, {{u"..\\evil.exe", "MZ main"}});
    seed("index-bound-climbing", withIndex(checked, climbing));
    // A damaged stream with an index made for the entries it should hold.
    std::string cut = checkedBodyOf(stream.substr(0, stream.size() - 2000));
    seed("index-stream-cut", withIndex(cut, indexFor(cut, files)));

    printf("make_seeds: %d seeds in %s\n", written, directory.c_str());
    return 0;
}
