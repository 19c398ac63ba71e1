/*
 * Answers three questions about a program file: whether it can be started, which subsystem it
 * names and which rights its manifest asks for. The start check opens the file itself and reads no
 * further than the PE file header. The other two work on bytes their caller holds: programHead
 * loads a prefix for programSubsystem, while programRights needs the whole image.
 */
#include "main_program.h"

#include <fstream>

#include "../text/display_text.h"
#include "../text/pack_error.h"
#include "pe_header.h"

namespace quorlin {

constexpr uint16_t CHARACTERISTIC_EXECUTABLE = 0x0002;
constexpr uint16_t CHARACTERISTIC_DLL = 0x2000;

// The file's bytes through its file header, wherever the DOS header puts it.
static std::string headersOf(std::ifstream& in) {
    std::string bytes(64, '\0');
    in.read(bytes.data(), (std::streamsize)bytes.size());
    bytes.resize((size_t)in.gcount());
    // A file this short goes back as it is, and readPeFileHeader reports it as NoMz or TooShort.
    if (bytes.size() < 64) return bytes;
    in.clear();
    in.seekg(0, std::ios::end);
    uint64_t size = (uint64_t)in.tellg();
    // Counted in 64 bits so that an offset near 0xFFFFFFFF cannot wrap. An offset of 0x80 gives
    // 128 + 4 + 20 = 152 bytes. The test against the file's size comes before the resize, so an
    // offset past the end allocates nothing.
    uint64_t through = (uint64_t)get32(bytes, 0x3C) + 4 + PE_FILE_HEADER_SIZE;
    if (through > size) return bytes;  // no PE header in the file
    if (through <= bytes.size()) return bytes;
    bytes.resize((size_t)through);
    in.seekg(0);
    in.read(bytes.data(), (std::streamsize)bytes.size());
    return bytes;
}

std::string checkMainProgram(const std::filesystem::path& file) {
    std::string name = "the main program " + displayPath(file);
    auto refuse = [&](const std::string& why) -> std::string {
        throw PackError(name + " is not a Windows program: " + why);
    };
    std::ifstream in(file, std::ios::binary);
    if (!in) throw PackError("cannot read " + name);
    PeFileHeader header;
    switch (readPeFileHeader(headersOf(in), &header)) {
    case PeFileFault::None: break;
    case PeFileFault::NoMz: return refuse("no MZ header");
    case PeFileFault::TooShort: return refuse("too short");
    case PeFileFault::NoPe: return refuse("no PE header (an MS-DOS program?)");
    }
    // A DLL normally has the executable bit set too, so the test of that bit alone would let it
    // through.
    if (header.characteristics & CHARACTERISTIC_DLL) return refuse("it is a DLL");
    if (!(header.characteristics & CHARACTERISTIC_EXECUTABLE)) return refuse("the image is not marked executable");
    if (header.machine == PE_MACHINE_AMD64) return "";
    if (header.machine == PE_MACHINE_I386) return name + " is a 32-bit x86 program; 64-bit Windows runs it as such";
    if (header.machine == PE_MACHINE_ARM64) return name + " is an ARM64 program; it runs only on ARM64 Windows";
    char hex[8];
    snprintf(hex, sizeof hex, "%04x", header.machine);
    return refuse(std::string("its machine type 0x") + hex + " is neither x86-64, x86 nor ARM64");
}

// The subsystem sits at the same place in the optional header of PE32 and
// PE32+ images, which the program's first bytes hold.
uint16_t programSubsystem(const std::string& head) {
    PeFileHeader header;
    if (readPeFileHeader(head, &header) != PeFileFault::None) return 0;
    if (head.size() - header.optionalAt() < PE_OH_SUBSYSTEM + 2) return 0;
    return get16(head, header.optionalAt() + PE_OH_SUBSYSTEM);
}

std::string programHead(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string head(PROGRAM_HEAD_BYTES, '\0');
    in.read(head.data(), (std::streamsize)head.size());
    // A file shorter than the prefix is cut to the bytes read; one that cannot be opened gives an
    // empty string, for which programSubsystem returns 0.
    head.resize(in ? head.size() : (size_t)in.gcount());
    return head;
}

std::optional<ManifestRights> programRights(std::string_view image) {
    std::vector<ResourceView> resources = programResourceViews(image);
    const ResourceView* manifest = processManifest(resources);
    if (!manifest) return std::nullopt;
    // The position in levelValue counts from the manifest's first byte, not the image's.
    return readManifestRights(manifest->data);
}

}  // namespace quorlin
