// The payload's bytes for fixed folders and options, recorded from the packer
// as it shipped: any change to the writer (how it reads, buffers or feeds the
// compressor) must leave every payload and entry index byte for byte the same.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "../../packer/pack/app_scan.h"
#include "../../packer/pack/payload_reader.h"
#include "../../packer/pack/payload_writer.h"
#include "payload_bytes.h"
#include "scratch_folder.h"

namespace fs = std::filesystem;
using namespace quorlin;

namespace {

// Size, CRC-32 and Adler-32: enough to tell any change of the bytes apart.
// (An entry index ends with its own CRC-32, so its CRC-32 is always the same
// residue; its Adler-32 tells indexes apart.)
std::string fingerprint(const std::string& bytes) {
    char text[64];
    snprintf(text, sizeof text, "%zu/%08lx/%08lx", bytes.size(),
             crc32_z(0, (const Bytef*)bytes.data(), bytes.size()),
             adler32_z(1, (const Bytef*)bytes.data(), bytes.size()));
    return text;
}

// Small files, an empty file, a file whose CRC-32 is 0, several levels of
// folders, and a file of noise with repeats far apart (what the long-distance
// matcher finds).
void makeApplication(Scratch& app) {
    std::string noise = testbytes::noise(700000, 11);
    app.write("bin/app.exe", "MZ" + testbytes::noise(40000, 3));
    app.write("bin/app.dll", std::string(90000, 'd'));
    app.write("readme.txt", "read me\n");
    app.write("data/empty", "");
    app.write("data/zero-crc", testbytes::withCrcZero("zero"));
    app.write("data/a/b/c/deep.txt", "deep");
    app.write("data/a/b/repeats.bin", noise + std::string(5000, 'x') + noise);
    for (int i = 0; i < 40; i++) app.write("lib/m" + std::to_string(i) + ".py", "import m" + std::to_string(i) + "\n");
}

TEST(PayloadIdentity, SameBytesAsTheShippedWriter) {
    Scratch app;
    makeApplication(app);
    std::vector<PackEntry> entries = scanApplication(app.path, "bin/app.exe");
    struct Case {
        int level, threads;
        bool checksum;         // as build writes it: with an entry index
        uint64_t wholeLimit;   // 0: every file is read twice
        const char* payload;
        const char* index;     // when checksum
    } cases[] = {
        {1, 1, false, 64 << 20, "741044/5621d048/61b17ecc", ""},
        {3, 2, false, 64 << 20, "740968/7bf1909c/8a187bb7", ""},
        {3, 1, true, 64 << 20, "740972/b2bda362/d5877e1c", "1654/2144df1c/5eb90f3c"},
        {3, 2, true, 0, "740972/b2bda362/d5877e1c", "1654/2144df1c/5eb90f3c"},
        {19, 2, true, 64 << 20, "740775/53951548/89b84b10", "1654/2144df1c/d29b0fb5"},
        {19, 0, false, 64 << 20, "740771/bd49311b/0e8448ab", ""},
        {22, 1, true, 64 << 20, "740775/53951548/89b84b10", "1654/2144df1c/d29b0fb5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("level " + std::to_string(c.level) + ", threads " + std::to_string(c.threads));
        PackOptions options;
        options.level = c.level;
        options.threads = c.threads;
        options.contentChecksum = c.checksum;
        options.wholeFileLimit = c.wholeLimit;
        std::vector<EntryInfo> written;
        std::string payload = writePayload(entries, options, &written);
        EXPECT_EQ(fingerprint(payload), c.payload);
        if (c.checksum) {
            EXPECT_EQ(fingerprint(encodeEntryIndex(payload, written)), c.index);
        }
    }
}

}  // namespace
