// The entry index: what the packer encodes comes back record by record, every
// kind of damage is refused with its own error, and the binding to a payload
// holds only for the payload it was made for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../payload/entry_index.h"
#include "../../payload/little_endian.h"
#include "payload_bytes.h"

namespace {

// One row of input for the writer, compared field by field with what the reader gives back. The
// name goes to the writer as pointer and length, so a test can put a zero unit inside it.
struct Record {
    std::u16string name;
    uint64_t size;
    uint32_t storedCrc;
};

// Runs the writer in the order it needs: the size first, then the header, then each record at the
// offset the previous call returned, and the checksum last. Names go in unchecked, which is how
// DamageIsRefused gets a bad name into an index whose checksum is right.
std::string encode(const std::vector<Record>& records, PayloadBinding binding = {1000, 0x12345678}) {
    uint64_t units = 0;
    for (const Record& record : records) units += record.name.size();
    std::string out(entryIndexEncodedSize(units, (uint32_t)records.size()), '\0');
    uint8_t* bytes = (uint8_t*)out.data();
    uint64_t offset = writeEntryIndexHeader(bytes, &binding, (uint32_t)records.size());
    for (const Record& record : records) {
        offset = writeIndexEntry(bytes, offset, record.name.data(), (uint16_t)record.name.size(), record.size,
                                 record.storedCrc);
    }
    // The buffer was sized beforehand from the name units and the record count. If the writer ends
    // anywhere else, the size calculation and the written layout disagree.
    EXPECT_EQ(finishEntryIndex(bytes, offset), out.size());
    return out;
}

// The checksum made right again after a deliberate change, so that the
// change itself is what the parser meets.
std::string resealed(std::string index) {
    // The checksum is the last 4 bytes, so it is rewritten in place. The index must hold at least
    // 4 bytes, or the subtraction wraps.
    finishEntryIndex((uint8_t*)index.data(), index.size() - 4);
    return index;
}

EntryIndexError parse(const std::string& index, EntryIndex* parsed = nullptr) {
    // Takes the result for callers that want only the error code.
    EntryIndex scratch;
    return parseEntryIndex((const uint8_t*)index.data(), index.size(), parsed ? parsed : &scratch);
}

// DamageIsRefused counts on this shape: three records, so that counts of 2 and 4 are each off by
// one, and a first name of 8 units, so that its size starts 2 + 16 bytes into the record.
const std::vector<Record> SAMPLE = {
    {u"main.exe", 7, 0xDEADBEEF},
    {u"lib\\a\\b.dll", 0x1'0000'0002ull, 1},  // a size above 32 bits
    {u"data\\caf\u00E9\u4E2D.txt", 0, 1},
};

TEST(EntryIndex, RecordsComeBackInOrder) {
    // The payload length is above 32 bits, so a field that kept only the low half would show here.
    std::string index = encode(SAMPLE, {123456789012ull, 0xCAFEF00D});
    EntryIndex parsed;
    ASSERT_EQ(parse(index, &parsed), ENTRY_INDEX_OK);
    EXPECT_EQ(parsed.entryCount, SAMPLE.size());
    EXPECT_EQ(parsed.payloadLength, 123456789012ull);
    EXPECT_EQ(parsed.contentChecksum, 0xCAFEF00Du);
    // The caller holds the position: it starts right after the header, and each successful read
    // moves it to the next record.
    uint64_t offset = ENTRY_INDEX_HEADER_SIZE;
    IndexEntry entry;
    for (const Record& record : SAMPLE) {
        ASSERT_TRUE(readIndexEntry(&parsed, &offset, &entry));
        // Built from the pointer alone, this string ends at the first zero unit, so the comparison
        // also shows that the name arrives terminated.
        EXPECT_EQ(std::u16string(entry.name), record.name);
        EXPECT_EQ(entry.nameLength, record.name.size());
        EXPECT_EQ(entry.size, record.size);
        EXPECT_EQ(entry.storedCrc, record.storedCrc);
    }
    // After the third record the reader must stop, not take the checksum bytes for a fourth.
    EXPECT_FALSE(readIndexEntry(&parsed, &offset, &entry));
}

TEST(EntryIndex, EmptyIndexAndLongestName) {
    EXPECT_EQ(parse(encode({})), ENTRY_INDEX_OK);
    // 1023 units is the longest name accepted; DamageIsRefused has 1024 refused.
    EXPECT_EQ(parse(encode({{std::u16string(1023, u'a'), 1, 1}})), ENTRY_INDEX_OK);
}

// Where the checksum is not the point of a case it is made right again, or its error would hide
// the one expected. The magic case leaves it stale and still expects ENTRY_INDEX_BAD_MAGIC, so the
// magic has to be checked before the checksum.
TEST(EntryIndex, DamageIsRefused) {
    const std::string good = encode(SAMPLE);
    auto withByte = [&](size_t at, uint8_t value) {
        std::string index = good;
        index[at] = (char)value;
        return index;
    };
    auto withCount = [&](uint32_t count) {
        std::string index = good;
        // The count is the 4 bytes at offset 20 of the header.
        storeLittleEndian((uint8_t*)index.data() + 20, count, 4);
        return resealed(index);
    };
    auto withNameLength = [&](uint16_t units) {  // of the first record
        std::string index = good;
        // A record begins with its name length in 2 bytes. With 12 instead of 8, the name runs on
        // 4 units, or 8 bytes, into the fields behind it.
        storeLittleEndian((uint8_t*)index.data() + ENTRY_INDEX_HEADER_SIZE, units, 2);
        return resealed(index);
    };
    auto withName = [&](const std::u16string& name) {
        std::vector<Record> records = SAMPLE;
        records[1].name = name;
        return encode(records);
    };
    struct Case {
        const char* what;
        std::string index;
        EntryIndexError error;
    };
    // In "one record short" the index loses 6 bytes and gains 2, and resealing overwrites the last
    // 4. What stays before the checksum is 4 bytes less than in the good index, so the last record
    // is incomplete though the checksum is right.
    const Case cases[] = {
        {"empty", "", ENTRY_INDEX_TRUNCATED},
        {"header only", good.substr(0, ENTRY_INDEX_HEADER_SIZE), ENTRY_INDEX_TRUNCATED},
        {"magic", withByte(0, 'X'), ENTRY_INDEX_BAD_MAGIC},
        {"version", resealed(withByte(4, 2)), ENTRY_INDEX_BAD_VERSION},
        {"checksum", withByte(good.size() - 1, (uint8_t)good.back() ^ 1), ENTRY_INDEX_BAD_CHECKSUM},
        {"flipped size byte", withByte(ENTRY_INDEX_HEADER_SIZE + 2 + 16, 0x55), ENTRY_INDEX_BAD_CHECKSUM},
        {"flipped binding byte", withByte(9, 0x55), ENTRY_INDEX_BAD_CHECKSUM},
        {"one record short", resealed(good.substr(0, good.size() - 6) + std::string(2, '\0')), ENTRY_INDEX_BAD_RECORD},
        {"count too high", withCount(4), ENTRY_INDEX_BAD_RECORD},
        {"count too low", withCount(2), ENTRY_INDEX_BAD_RECORD},
        {"count huge", withCount(0xFFFFFFFF), ENTRY_INDEX_BAD_RECORD},
        {"bytes after the last record", resealed(good.substr(0, good.size() - 4) + "xx" + std::string(4, '\0')),
         ENTRY_INDEX_BAD_RECORD},
        {"name length 0", withNameLength(0), ENTRY_INDEX_BAD_NAME},
        {"name length 1024", withNameLength(1024), ENTRY_INDEX_BAD_NAME},
        {"name length past the end", withNameLength(0xFFFF), ENTRY_INDEX_BAD_NAME},
        {"name length into the next record", withNameLength(12), ENTRY_INDEX_BAD_NAME},
        {"zero unit in a name", withName(std::u16string(u"a\0b", 3)), ENTRY_INDEX_BAD_NAME},
        {"climbing name", withName(u"..\\evil.dll"), ENTRY_INDEX_BAD_NAME},
        {"rooted name", withName(u"\\evil.dll"), ENTRY_INDEX_BAD_NAME},
        {"drive", withName(u"C:evil.dll"), ENTRY_INDEX_BAD_NAME},
        {"device", withName(u"lib\\nul.txt"), ENTRY_INDEX_BAD_NAME},
    };
    for (const Case& c : cases) EXPECT_EQ(parse(c.index), c.error) << c.what;
}

// Every cut of a good index is refused without reading past the cut.
TEST(EntryIndex, EveryTruncationIsRefused) {
    const std::string good = encode(SAMPLE);
    for (size_t length = 0; length < good.size(); length++) {
        std::vector<uint8_t> exact(good.begin(), good.begin() + (long)length);  // ASan sees an overrun
        EntryIndex parsed;
        // Any error will do, since the cause depends on where the cut falls.
        EXPECT_NE(parseEntryIndex(exact.data(), exact.size(), &parsed), ENTRY_INDEX_OK) << length;
    }
}

TEST(EntryIndex, BindsOnlyToItsOwnPayload) {
    std::string stream = testbytes::entry(u"main.exe", "MZ") + testbytes::endMarker();
    std::string payload = quorlin::wrapPayloadResource(quorlin::compressFrame(stream, 3, 27, true));
    PayloadBinding binding;
    ASSERT_TRUE(readPayloadBinding((const uint8_t*)payload.data(), payload.size(), &binding));
    // The bound length is that of the whole wrapped resource, not of the stream inside it.
    EXPECT_EQ(binding.payloadLength, payload.size());
    std::string index = encode({{u"main.exe", 2, 1}}, binding);
    EntryIndex parsed;
    ASSERT_EQ(parse(index, &parsed), ENTRY_INDEX_OK);
    auto bound = [&](const std::string& candidate) {
        return isEntryIndexBound(&parsed, (const uint8_t*)candidate.data(), candidate.size());
    };
    EXPECT_TRUE(bound(payload));

    // One letter differs and the stream length does not, so the content checksum has to tell the
    // two apart.
    std::string otherContent = testbytes::entry(u"main.exe", "MX") + testbytes::endMarker();
    std::string withoutChecksum = quorlin::wrapPayloadResource(quorlin::compressFrame(stream, 3, 27, false));
    std::string badTrailer = payload;
    badTrailer[badTrailer.size() - 12] = 1;
    struct Case {
        const char* what;
        std::string payload;
    };
    // The "longer" case puts one zero byte before the last 12 and keeps those as they were, so
    // only the length and the position of the end give it away.
    const Case unbound[] = {
        {"other content of the same length", quorlin::wrapPayloadResource(quorlin::compressFrame(otherContent, 3, 27, true))},
        {"no content checksum", withoutChecksum},
        {"damaged trailer", badTrailer},
        {"longer", payload.substr(0, payload.size() - 12) + std::string(1, '\0') + payload.substr(payload.size() - 12)},
        {"too short", payload.substr(0, 10)},
        {"no header", "QZX" + payload.substr(3)},
    };
    for (const Case& c : unbound) EXPECT_FALSE(bound(c.payload)) << c.what;
}

}  // namespace
