// The payload stream reader: exact counts across refill boundaries, and the
// decoding failure for every way a frame can fall short.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#define ZSTD_STATIC_LINKING_ONLY  // for the frame header size
#include "../../payload/entry_layout.h"
#include "../../payload/payload_stream.h"
#include "payload_bytes.h"

namespace {

using testbytes::noise;

constexpr size_t BLOCK = PAYLOAD_STREAM_BUFFER_SIZE;
PayloadStream stream;  // the one the tests read

// Opens the stream over a frame (followed by the 12-byte trailer unless
// withTrailer is false). The bytes must outlive the reads.
void openOver(const std::string& bytes) {
    openPayloadStream(&stream, (const uint8_t*)bytes.data(), bytes.size());
}

std::string readExactly(size_t count) {
    std::string out(count, '\0');
    EXPECT_TRUE(readPayload(&stream, out.data(), count));
    return out;
}

// Reads the content with requests of the given sizes, cycling, and compares.
void expectDelivered(const std::string& content, const std::string& source, const std::vector<size_t>& requests) {
    openOver(source);
    size_t offset = 0;
    for (size_t i = 0; offset < content.size(); i++) {
        size_t count = std::min(requests[i % requests.size()], content.size() - offset);
        ASSERT_EQ(readExactly(count), content.substr(offset, count)) << "at offset " << offset;
        offset += count;
    }
    closePayloadStream(&stream);
}

TEST(PayloadStream, FieldsStraddleRefillBoundaries) {
    std::string content = noise(4 * BLOCK + 1000, 7);
    std::string resource = quorlin::compressFrame(content, 3, 27) + std::string(12, '\0');
    // Each layout puts a 2-, 4- or 8-byte field, or a 32 KiB chunk, across
    // the first and later refill boundaries.
    expectDelivered(content, resource, {BLOCK - 1, 2});
    expectDelivered(content, resource, {BLOCK - 3, 4, BLOCK - 4, 8});
    expectDelivered(content, resource, {BLOCK - 5, 8, 2, 4});
    expectDelivered(content, resource, {1000, 32768});
    expectDelivered(content, resource, {2, 8, 4, 32768, 3});
    expectDelivered(content, resource, {3 * BLOCK + 7});  // one request over several refills
}

TEST(PayloadStream, FrameOfAnotherWriterDecodes) {
    std::string content = noise(300000, 11) + std::string(200000, 'z');
    char in[] = "/tmp/quorlin-stream-XXXXXX";
    int fd = mkstemp(in);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, content.data(), content.size()), (ssize_t)content.size());
    close(fd);
    std::string out = std::string(in) + ".zst";
    std::string command = "zstd -q -f -19 --long=27 '" + std::string(in) + "' -o '" + out + "'";
    ASSERT_EQ(system(command.c_str()), 0);
    std::ifstream file(out, std::ios::binary);
    std::string frame((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    unlink(in);
    unlink(out.c_str());
    expectDelivered(content, frame + std::string(12, '\0'), {2, 8, 4, 32768});
}

// With no trailer, the last compressed byte can be consumed by a refill that
// fills the buffer while the decoder still holds output: the reader must
// refill again instead of calling the stream ended.
TEST(PayloadStream, FullRefillAtEndOfInputIsFollowedByAnother) {
    std::string content(6 * BLOCK, 'a');
    std::string frame = quorlin::compressFrame(content, 1, 27);
    expectDelivered(content, frame, {BLOCK + 5});
    expectDelivered(content, frame, {32768});
}

// Reads that must fail return false, which the launcher reports as
// undecodable.
void expectDecodeFailure(const std::string& source, size_t count, const char* what) {
    SCOPED_TRACE(what);
    ASSERT_TRUE(openPayloadStream(&stream, (const uint8_t*)source.data(), source.size()));
    std::string out(count, '\0');
    EXPECT_FALSE(readPayload(&stream, out.data(), count));
    closePayloadStream(&stream);
}

TEST(PayloadStream, UndecodableInputFailsTheRead) {
    std::string content = noise(200000, 3);
    std::string frame = quorlin::compressFrame(content, 3, 27);
    std::string withTrailer = frame + std::string(12, '\0');

    expectDecodeFailure(withTrailer, content.size() + 1, "past the end of the frame");
    expectDecodeFailure(frame.substr(0, frame.size() / 2), content.size(), "truncated frame");
    expectDecodeFailure(frame, content.size() + 1, "input used up");
    // A block of the reserved type: the decoder reports corruption.
    std::string corrupt = withTrailer;
    size_t firstBlock = ZSTD_frameHeaderSize(frame.data(), frame.size());
    corrupt[firstBlock] |= 0x06;
    expectDecodeFailure(corrupt, content.size(), "reserved block type");
    expectDecodeFailure(std::string(12, '\0'), 2, "no frame at all");
    expectDecodeFailure("", 2, "nothing at all");
}

TEST(PayloadStream, WindowAboveTheDefaultLimitIsRefused) {
    // A frame header that declares a 2^28-byte window: descriptor 0x00 (no
    // content size, not single segment), window descriptor exponent 18.
    std::string frame = "\x28\xB5\x2F\xFD";
    frame += '\x00';
    frame += (char)((28 - 10) << 3);
    frame += std::string("\x01\x00\x00", 3);  // last raw block of size 0
    expectDecodeFailure(frame + std::string(12, '\0'), 1, "window of 2^28");
    // At exactly 2^27 the same frame is accepted (and simply empty).
    std::string accepted = "\x28\xB5\x2F\xFD";
    accepted += '\x00';
    accepted += (char)((27 - 10) << 3);
    accepted += std::string("\x01\x00\x00", 3);
    accepted += quorlin::compressFrame("xy", 1, 27);  // the next frame gives the bytes
    openOver(accepted);
    EXPECT_EQ(readExactly(2), "xy");
    closePayloadStream(&stream);
}

// An entry's header as the packer's writers encode it, in the layout spelt
// out by hand (testbytes::rawEntry), read back by the launcher's reader,
// which the packer's reader wraps: every field at its place and width.
TEST(PayloadStream, EntryHeadersRoundTrip) {
    struct Case {
        std::u16string name;
        uint64_t size;
        uint32_t storedCrc;
    } cases[] = {
        {u"a", 0, 1},
        {u"lib\\caf\u00e9.dll", 0x0102030405060708ull, 0x89abcdef},
        {u"x\u0100\uFFFF", 1ull << 32, 0x80000000},
        {std::u16string(1023, u'\u00ff'), UINT64_MAX, 0xffffffff},
    };
    std::string body;
    for (const Case& c : cases) {
        std::string header = quorlin::encodedEntryHeader(c.name, c.size, c.storedCrc);
        std::string expected = testbytes::rawEntry(c.name, "", c.storedCrc).substr(0, 2 * (c.name.size() + 1));
        testbytes::appendLittleEndian(expected, c.size, 8);
        testbytes::appendLittleEndian(expected, c.storedCrc, 4);
        EXPECT_EQ(header, expected);
        EXPECT_EQ(header.size(), entryHeaderSize(c.name.size()));
        body += header;
    }
    body += std::string(ENTRY_END_MARKER_SIZE, '\0');
    std::string source = quorlin::compressFrame(body, 1, 27) + std::string(12, '\0');
    openOver(source);
    for (const Case& c : cases) {
        char16_t name[PAYLOAD_NAME_CAPACITY];
        uint64_t size = 0;
        uint32_t storedCrc = 0;
        ASSERT_TRUE(readEntryName(&stream, name));
        EXPECT_EQ(std::u16string(name), c.name);
        ASSERT_TRUE(readEntryFields(&stream, &size, &storedCrc));
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(storedCrc, c.storedCrc);
    }
    char16_t end[PAYLOAD_NAME_CAPACITY];
    ASSERT_TRUE(readEntryName(&stream, end));
    EXPECT_EQ(end[0], 0);  // the end marker reads as the empty name
    closePayloadStream(&stream);
}

// A failed read says why, for the packer's words: a name too long for the
// buffer, a frame that ends, or one the decoder refuses.
TEST(PayloadStream, FailedReadsTellWhy) {
    struct Case {
        const char* what;
        std::string source;
        bool tooLong, decoderError;
    } cases[] = {
        {"a name of 1,024 units", quorlin::compressFrame(std::string(2048, 'a'), 1, 27), true, false},
        {"a name cut short", quorlin::compressFrame("a\0b", 1, 27), false, false},
        {"no frame at all", std::string(16, '\x7f'), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        openOver(c.source);
        char16_t name[PAYLOAD_NAME_CAPACITY];
        bool tooLong = !c.tooLong;
        EXPECT_FALSE(readEntryName(&stream, name, PAYLOAD_NAME_CAPACITY, &tooLong));
        EXPECT_EQ(tooLong, c.tooLong);
        EXPECT_EQ(stream.decoderError != 0, c.decoderError);
        closePayloadStream(&stream);
    }
}

}  // namespace
