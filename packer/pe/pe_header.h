// The one reader of a Windows executable's headers (PE32 and PE32+): the
// DOS header's pointer, the file header, the optional header's fields the
// packer needs (alignments, sizes, the checksum and the subsystem, the data
// directories) and the section table. Everything else in the packer that
// looks at a PE image (its resources, the main program's checks, telling a
// packed file) starts from what this reads; the subsystem and the checksum,
// which a packed executable sets after its resources are placed, are written
// here too.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorlin {

// Little-endian fields of a byte string, as PE and .ico files store them.
uint16_t get16(std::string_view bytes, size_t at);
uint32_t get32(std::string_view bytes, size_t at);
void append16(std::string& bytes, uint16_t value);
void append32(std::string& bytes, uint32_t value);
// A value as the faults found in headers name it: 0x1a2b.
std::string hexText(uint32_t value);

constexpr uint16_t SUBSYSTEM_WINDOWS_GUI = 2;
constexpr uint16_t SUBSYSTEM_WINDOWS_CONSOLE = 3;

constexpr uint16_t PE_MACHINE_I386 = 0x14C;
constexpr uint16_t PE_MACHINE_AMD64 = 0x8664;
constexpr uint16_t PE_MACHINE_ARM64 = 0xAA64;
constexpr uint16_t PE_MAGIC_PE32 = 0x10B;
constexpr uint16_t PE_MAGIC_PE32_PLUS = 0x20B;

constexpr size_t PE_FILE_HEADER_SIZE = 20;
constexpr size_t PE_SECTION_HEADER_SIZE = 40;

// Offsets in the file header, from the "PE\0\0" signature.
constexpr size_t PE_FH_NUMBER_OF_SECTIONS = 6;
constexpr size_t PE_FH_POINTER_TO_SYMBOL_TABLE = 12;
constexpr size_t PE_FH_NUMBER_OF_SYMBOLS = 16;

// Offsets in the optional header, the same in PE32 and PE32+ up to the
// data directories.
constexpr size_t PE_OH_SIZE_OF_INITIALIZED_DATA = 8;
constexpr size_t PE_OH_SIZE_OF_IMAGE = 56;
constexpr size_t PE_OH_CHECKSUM = 64;
constexpr size_t PE_OH_SUBSYSTEM = 68;

// Offsets in a section header.
constexpr size_t PE_SH_VIRTUAL_SIZE = 8;
constexpr size_t PE_SH_VIRTUAL_ADDRESS = 12;
constexpr size_t PE_SH_SIZE_OF_RAW_DATA = 16;
constexpr size_t PE_SH_POINTER_TO_RAW_DATA = 20;
constexpr size_t PE_SH_CHARACTERISTICS = 36;

constexpr unsigned PE_DIRECTORY_RESOURCE = 2;
constexpr unsigned PE_DIRECTORY_SECURITY = 4;  // the only one holding a file offset
constexpr unsigned PE_DIRECTORY_BASERELOC = 5;

constexpr uint32_t PE_SCN_CNT_INITIALIZED_DATA = 0x00000040;
constexpr uint32_t PE_SCN_MEM_READ = 0x40000000;

// The signature and the file header, which a program's first bytes hold: a
// fault, or where they are and what they say.
enum class PeFileFault { None, NoMz, TooShort, NoPe };
struct PeFileHeader {
    size_t peAt = 0;  // the "PE\0\0" signature
    uint16_t machine = 0, sectionCount = 0, optionalSize = 0, characteristics = 0;
    size_t optionalAt() const { return peAt + 4 + PE_FILE_HEADER_SIZE; }
};
PeFileFault readPeFileHeader(std::string_view image, PeFileHeader* header);

struct PeSection {
    size_t headerAt;  // offset of its header in the image
    std::string name;
    uint32_t virtualSize, virtualAddress, sizeOfRawData, pointerToRawData, characteristics;

    // Where the loader maps it: VirtualSize, or the raw size when that is 0.
    uint64_t virtualEnd() const { return (uint64_t)virtualAddress + (virtualSize ? virtualSize : sizeOfRawData); }
    // The bytes of it the file holds.
    uint64_t fileBacked() const;
    bool containsRva(uint32_t rva) const { return rva >= virtualAddress && rva < virtualEnd(); }
};

struct PeDataDirectory {
    uint32_t rva = 0, size = 0;
};

// Every header of an image, checked.
struct PeHeaders : PeFileHeader {
    uint16_t magic = 0;
    size_t sectionTableAt = 0;
    uint32_t sectionAlignment = 0, fileAlignment = 0, sizeOfHeaders = 0, checkSum = 0, entryPoint = 0;
    uint16_t subsystem = 0;
    unsigned directoryCount = 0;
    size_t directoriesAt = 0;  // in the optional header
    uint32_t symbolTableAt = 0, symbolTableSize = 0;
    std::vector<PeSection> sections;
    std::vector<PeDataDirectory> directories;  // directoryCount of them

    size_t checkSumAt() const { return optionalAt() + PE_OH_CHECKSUM; }
    size_t subsystemAt() const { return optionalAt() + PE_OH_SUBSYSTEM; }
    size_t directoryAt(unsigned index) const { return optionalAt() + directoriesAt + 8 * index; }
    PeDataDirectory directory(unsigned index) const { return index < directoryCount ? directories[index] : PeDataDirectory{}; }
    // The index of the section mapping rva, if any.
    std::optional<size_t> sectionHolding(uint32_t rva) const;
    // The file offset of [rva, rva + size), when one section's file bytes hold all of it.
    std::optional<uint64_t> fileOffset(uint32_t rva, uint32_t size) const;
};

// Only a PE32+ image for x86-64, which the packer writes, unless anyImage:
// then also PE32 and other machines, for reading. Throws PackError ("not a
// Windows x86-64 executable (why)", or a truncated or malformed section or
// symbol table).
PeHeaders parsePeHeaders(std::string_view image, bool anyImage = false);

uint16_t peSubsystem(std::string_view image);
void setPeSubsystem(std::string& image, uint16_t subsystem);

// The image checksum as the system's tools compute it: the file summed as
// 16-bit words with the carries folded back, the checksum field itself left
// out, plus the file's length.
uint32_t computePeChecksum(const std::string& image);
// The same sum taken piece by piece, each piece at its offset in the file,
// so that a payload written straight to disk is counted as it passes.
class PeChecksumSum {
public:
    void add(const char* data, size_t size, uint64_t at);
    void add(const PeChecksumSum& other) { sum_ += other.sum_; }
    uint32_t finish(uint64_t imageSize) const;

private:
    uint64_t sum_ = 0;  // folded only at the end: 2^62 is far off
};
// The checksum field's offset in the image.
size_t peChecksumAt(std::string_view image);
uint32_t peChecksum(std::string_view image);
void updatePeChecksum(std::string& image);

}  // namespace quorlin
