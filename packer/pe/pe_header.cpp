/*
 * Parses PE headers into offsets and sizes checked against the image, and reads or patches single
 * fields of a finished image. readPeFileHeader takes the first step, from MZ to the file header,
 * and reports faults as a value; parsePeHeaders builds on it, adds the optional header,
 * directories, sections and symbol table, and throws instead. The subsystem and checksum functions
 * share optionalHeader, which takes the same first step without the full parse. The checksum
 * covers the bytes outside its own field, so updatePeChecksum has to follow the last other change
 * to the image.
 */
#include "pe_header.h"

#include <algorithm>
#include <cstring>

#include "../text/pack_error.h"

namespace quorlin {

// The caller must have checked that at + 1 is in range, for the indexing does not. The casts to
// uint8_t stop a signed char from filling the high bits: bytes 64 86 give 0x8664.
uint16_t get16(std::string_view bytes, size_t at) {
    return (uint16_t)((uint8_t)bytes[at] | (uint8_t)bytes[at + 1] << 8);
}
uint32_t get32(std::string_view bytes, size_t at) {
    return (uint32_t)get16(bytes, at) | (uint32_t)get16(bytes, at + 2) << 16;
}
void append16(std::string& bytes, uint16_t value) {
    bytes += (char)(value & 0xFF);
    bytes += (char)(value >> 8);
}
void append32(std::string& bytes, uint32_t value) {
    append16(bytes, (uint16_t)value);
    append16(bytes, (uint16_t)(value >> 16));
}

std::string hexText(uint32_t value) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    // The loop runs at least once, so 0 gives 0x0. Digits come lowest first and go in at the
    // front: 0x14c grows as c, 4c, 14c.
    do {
        text.insert(text.begin(), digits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    return "0x" + text;
}

namespace {

constexpr size_t DOS_LFANEW = 0x3C;
constexpr size_t DOS_HEADER_SIZE = 0x40;
constexpr size_t SYMBOL_SIZE = 18;

// Offsets in the file header, from the "PE\0\0" signature.
constexpr size_t FH_MACHINE = 4;
constexpr size_t FH_SIZE_OF_OPTIONAL_HEADER = 20;
constexpr size_t FH_CHARACTERISTICS = 22;

// Offsets in the PE32+ optional header.
constexpr size_t OH_ENTRY_POINT = 16;
constexpr size_t OH_SECTION_ALIGNMENT = 32;
constexpr size_t OH_FILE_ALIGNMENT = 36;
constexpr size_t OH_SIZE_OF_HEADERS = 60;
constexpr size_t OH_DATA_DIRECTORIES = 112;  // NumberOfRvaAndSizes is the field before them
// A PE32 image's optional header is 16 bytes shorter before its directories.
constexpr size_t PE32_SHORTER = 16;
constexpr unsigned MAX_DIRECTORIES = 16;

bool isPowerOfTwo(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

[[noreturn]] void notAnExecutable(const std::string& why) {
    throw PackError("not a Windows x86-64 executable (" + why + ")");
}

}  // namespace

PeFileFault readPeFileHeader(std::string_view image, PeFileHeader* header) {
    // The letters are tested before the header's length, so a short text file is NoMz and not
    // TooShort. The caller's header is written only on success.
    if (image.size() < 2 || image[0] != 'M' || image[1] != 'Z') return PeFileFault::NoMz;
    if (image.size() < DOS_HEADER_SIZE) return PeFileFault::TooShort;
    size_t peAt = get32(image, DOS_LFANEW);
    // The sum is 64-bit so that it cannot wrap, and it is tested first because compare throws when
    // its position lies past the end.
    if ((uint64_t)peAt + 4 + PE_FILE_HEADER_SIZE > image.size() ||
        image.compare(peAt, 4, std::string_view("PE\0\0", 4)) != 0) {
        return PeFileFault::NoPe;
    }
    header->peAt = peAt;
    header->machine = get16(image, peAt + FH_MACHINE);
    header->sectionCount = get16(image, peAt + PE_FH_NUMBER_OF_SECTIONS);
    header->optionalSize = get16(image, peAt + FH_SIZE_OF_OPTIONAL_HEADER);
    header->characteristics = get16(image, peAt + FH_CHARACTERISTICS);
    return PeFileFault::None;
}

uint64_t PeSection::fileBacked() const {
    // Raw data is usually padded to the file alignment, so the smaller size counts: raw 0x1400
    // with virtual 0x1234 gives 0x1234. With a virtual size of 0 the raw size is used.
    return std::min<uint64_t>(sizeOfRawData, virtualSize ? virtualSize : sizeOfRawData);
}

std::optional<size_t> PeHeaders::sectionHolding(uint32_t rva) const {
    for (size_t i = 0; i < sections.size(); i++) {
        if (sections[i].containsRva(rva)) return i;
    }
    return std::nullopt;
}

std::optional<uint64_t> PeHeaders::fileOffset(uint32_t rva, uint32_t size) const {
    for (const PeSection& section : sections) {
        // The whole range must lie in one section's file-backed part. With a section at 0x1000
        // whose 0x200 backed bytes start at file offset 0x400, RVA 0x1100 and size 0x10 give
        // 0x500, while size 0x101 would end at 0x1201 and gives none.
        if (rva >= section.virtualAddress &&
            (uint64_t)rva + size <= (uint64_t)section.virtualAddress + section.fileBacked()) {
            return (uint64_t)section.pointerToRawData + (rva - section.virtualAddress);
        }
    }
    return std::nullopt;
}

PeHeaders parsePeHeaders(std::string_view image, bool anyImage) {
    PeHeaders h{};
    switch (readPeFileHeader(image, &h)) {
    case PeFileFault::None: break;
    case PeFileFault::NoMz: notAnExecutable("no MZ header");
    case PeFileFault::TooShort: notAnExecutable("too short for its headers");
    case PeFileFault::NoPe: notAnExecutable("no PE header");
    }
    size_t optionalAt = h.optionalAt(), optionalSize = h.optionalSize;
    if (optionalSize < 2 || optionalAt + optionalSize > image.size()) notAnExecutable("truncated headers");
    h.magic = get16(image, optionalAt);
    if (h.magic == PE_MAGIC_PE32 && !anyImage) notAnExecutable("a 32-bit PE32 image");
    if (h.magic != PE_MAGIC_PE32_PLUS && h.magic != PE_MAGIC_PE32) {
        notAnExecutable("unknown optional header magic " + hexText(h.magic));
    }
    if (h.machine != PE_MACHINE_AMD64 && !anyImage) notAnExecutable("machine type " + hexText(h.machine));
    h.directoriesAt = h.magic == PE_MAGIC_PE32 ? OH_DATA_DIRECTORIES - PE32_SHORTER : OH_DATA_DIRECTORIES;
    // Past this test the fixed fields read below, the directory count included, lie inside the
    // image: at least 96 bytes are present for PE32 and 112 for PE32+.
    if (optionalSize < h.directoriesAt) notAnExecutable("optional header too small");

    h.sectionAlignment = get32(image, optionalAt + OH_SECTION_ALIGNMENT);
    h.fileAlignment = get32(image, optionalAt + OH_FILE_ALIGNMENT);
    h.sizeOfHeaders = get32(image, optionalAt + OH_SIZE_OF_HEADERS);
    h.checkSum = get32(image, optionalAt + PE_OH_CHECKSUM);
    h.subsystem = get16(image, optionalAt + PE_OH_SUBSYSTEM);
    h.entryPoint = get32(image, optionalAt + OH_ENTRY_POINT);
    // The declared count is capped by the room left and by 16: a PE32+ optional header of 240
    // bytes has room for (240 - 112) / 8 = 16.
    h.directoryCount = (unsigned)std::min<uint64_t>({get32(image, optionalAt + h.directoriesAt - 4),
                                                     (optionalSize - h.directoriesAt) / 8, MAX_DIRECTORIES});
    for (unsigned d = 0; d < h.directoryCount; d++) {
        h.directories.push_back({get32(image, h.directoryAt(d)), get32(image, h.directoryAt(d) + 4)});
    }
    if (!isPowerOfTwo(h.fileAlignment) || !isPowerOfTwo(h.sectionAlignment) || h.sectionAlignment < h.fileAlignment) {
        notAnExecutable("bad section or file alignment");
    }
    if (h.sizeOfHeaders > image.size()) notAnExecutable("truncated headers");

    h.sectionTableAt = optionalAt + optionalSize;
    if (h.sectionTableAt + h.sectionCount * PE_SECTION_HEADER_SIZE > image.size())
        notAnExecutable("truncated section table");
    uint64_t previousEnd = 0;
    for (size_t i = 0; i < h.sectionCount; i++) {
        size_t at = h.sectionTableAt + i * PE_SECTION_HEADER_SIZE;
        PeSection s;
        s.headerAt = at;
        s.name = std::string(image.substr(at, 8));
        // A name of eight characters has no terminator in the file; the copy into a string
        // supplies the one strlen needs.
        s.name.resize(std::strlen(s.name.c_str()));
        s.virtualSize = get32(image, at + PE_SH_VIRTUAL_SIZE);
        s.virtualAddress = get32(image, at + PE_SH_VIRTUAL_ADDRESS);
        s.sizeOfRawData = get32(image, at + PE_SH_SIZE_OF_RAW_DATA);
        s.pointerToRawData = get32(image, at + PE_SH_POINTER_TO_RAW_DATA);
        s.characteristics = get32(image, at + PE_SH_CHARACTERISTICS);
        // A section without raw data takes no bytes in the file, so its pointer is not checked.
        if (s.sizeOfRawData != 0 && (uint64_t)s.pointerToRawData + s.sizeOfRawData > image.size()) {
            throw PackError("truncated executable: section " + s.name + " ends beyond the end of the file");
        }
        if (s.virtualAddress < previousEnd) {
            throw PackError("malformed executable: section " + s.name + " overlaps or precedes the one before it");
        }
        previousEnd = s.virtualEnd();
        h.sections.push_back(s);
    }

    h.symbolTableAt = get32(image, h.peAt + PE_FH_POINTER_TO_SYMBOL_TABLE);
    if (h.symbolTableAt != 0) {
        // The symbols, then the string table (its size, that field included, first).
        uint64_t strings = h.symbolTableAt + (uint64_t)get32(image, h.peAt + PE_FH_NUMBER_OF_SYMBOLS) * SYMBOL_SIZE;
        // A string table size below 4 counts as 4, the length of its own field. Ten symbols take
        // 180 bytes, so with an empty string table the whole is 184 bytes. UINT64_MAX sends a
        // string table that starts too near or past the end into the error below.
        uint64_t end =
            strings + 4 <= image.size() ? strings + std::max<uint32_t>(get32(image, strings), 4) : UINT64_MAX;
        if (end > image.size())
            throw PackError("truncated executable: the symbol table ends beyond the end of the file");
        h.symbolTableSize = (uint32_t)(end - h.symbolTableAt);
    }
    return h;
}

// The optional header of an image the packer writes, for the fields set
// after its resources are placed.
static size_t optionalHeader(std::string_view image) {
    PeFileHeader header;
    if (readPeFileHeader(image, &header) != PeFileFault::None) throw PackError("the launcher is not a PE image");
    // The checksum lies before the subsystem, so this one bound covers both fields.
    if (header.optionalAt() + PE_OH_SUBSYSTEM + 2 > image.size())
        throw PackError("the launcher's PE header lies outside the file");
    return header.optionalAt();
}

uint16_t peSubsystem(std::string_view image) { return get16(image, optionalHeader(image) + PE_OH_SUBSYSTEM); }

void setPeSubsystem(std::string& image, uint16_t subsystem) {
    size_t at = optionalHeader(image) + PE_OH_SUBSYSTEM;
    image[at] = (char)(subsystem & 0xFF);
    image[at + 1] = (char)(subsystem >> 8);
}

uint32_t peChecksum(std::string_view image) { return get32(image, peChecksumAt(image)); }

size_t peChecksumAt(std::string_view image) { return optionalHeader(image) + PE_OH_CHECKSUM; }
// A byte at an odd offset is the high half of its 16-bit word. Whole 32-bit
// words from an even offset add the same modulo 0xFFFF (2^16 is 1 there), and
// the sum is 0 only when every byte is: the folded result is the same.
void PeChecksumSum::add(const char* data, size_t size, uint64_t at) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    size_t i = 0;
    // The offset is the piece's place in the image, so pieces may come in any order as long as
    // each byte is added once.
    if (at % 2 == 1 && size > 0) sum_ += (uint32_t)bytes[i++] << 8;
    for (; i + 4 <= size; i += 4) {
        sum_ += (uint32_t)bytes[i] | (uint32_t)bytes[i + 1] << 8 | (uint32_t)bytes[i + 2] << 16 |
                (uint32_t)bytes[i + 3] << 24;
    }
    for (; i < size; i++) sum_ += (uint32_t)bytes[i] << (8 * ((at + i) % 2));
}

uint32_t PeChecksumSum::finish(uint64_t imageSize) const {
    // Folding repeats because it can carry again: 0x1FFFF becomes 0x10000, then 1. Bytes 01 02 03
    // 04 sum to 0x04030201 and fold to 0x0604; an image size of 4 makes that 0x0608.
    uint64_t sum = sum_;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return (uint32_t)(sum + imageSize);
}

uint32_t computePeChecksum(const std::string& image) {
    size_t skip = peChecksumAt(image);
    PeChecksumSum sum;
    sum.add(image.data(), skip, 0);
    // The field's own four bytes count as zero but stay in the size. The second piece is given its
    // real offset, since that decides which half of a word its first byte is.
    if (skip + 4 < image.size()) sum.add(image.data() + skip + 4, image.size() - skip - 4, skip + 4);
    return sum.finish(image.size());
}

void updatePeChecksum(std::string& image) {
    uint32_t checksum = computePeChecksum(image);
    size_t at = peChecksumAt(image);
    // Stored low byte first. The old value took no part in the sum, so a second run writes the
    // same bytes.
    for (int i = 0; i < 4; i++) image[at + i] = (char)(checksum >> (8 * i));
}

}  // namespace quorlin
