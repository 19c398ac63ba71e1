#include "main_program.h"

#include <fstream>

#include "../text/display_text.h"
#include "../text/pack_error.h"

namespace quorlin {

constexpr uint16_t MACHINE_I386 = 0x14C;
constexpr uint16_t MACHINE_AMD64 = 0x8664;
constexpr uint16_t MACHINE_ARM64 = 0xAA64;
constexpr uint16_t CHARACTERISTIC_EXECUTABLE = 0x0002;
constexpr uint16_t CHARACTERISTIC_DLL = 0x2000;

static uint32_t littleEndian(const unsigned char* bytes, int count) {
    uint32_t value = 0;
    for (int i = count; i > 0; i--) value = (value << 8) | bytes[i - 1];
    return value;
}

std::string checkMainProgram(const std::filesystem::path& file) {
    std::string name = "the main program " + displayPath(file);
    auto refuse = [&](const std::string& why) -> std::string {
        throw PackError(name + " is not a Windows program: " + why);
    };
    std::ifstream in(file, std::ios::binary);
    if (!in) throw PackError("cannot read " + name);
    unsigned char dos[64] = {};
    in.read((char*)dos, sizeof dos);
    if (in.gcount() < 2 || dos[0] != 'M' || dos[1] != 'Z') return refuse("no MZ header");
    if (in.gcount() < (std::streamsize)sizeof dos) return refuse("too short");
    unsigned char pe[24] = {};  // signature and file header
    in.seekg(littleEndian(dos + 0x3C, 4));
    in.read((char*)pe, sizeof pe);
    if (in.gcount() < (std::streamsize)sizeof pe || pe[0] != 'P' || pe[1] != 'E' || pe[2] != 0 || pe[3] != 0) {
        return refuse("no PE header (an MS-DOS program?)");
    }
    uint16_t machine = (uint16_t)littleEndian(pe + 4, 2);
    uint16_t characteristics = (uint16_t)littleEndian(pe + 22, 2);
    if (characteristics & CHARACTERISTIC_DLL) return refuse("it is a DLL");
    if (!(characteristics & CHARACTERISTIC_EXECUTABLE)) return refuse("the image is not marked executable");
    if (machine == MACHINE_AMD64) return "";
    if (machine == MACHINE_I386) return name + " is a 32-bit x86 program; 64-bit Windows runs it as such";
    if (machine == MACHINE_ARM64) return name + " is an ARM64 program; it runs only on ARM64 Windows";
    char hex[8];
    snprintf(hex, sizeof hex, "%04x", machine);
    return refuse(std::string("its machine type 0x") + hex + " is neither x86-64, x86 nor ARM64");
}

// The subsystem sits at the same place in the optional header of PE32 and
// PE32+ images: 0x44 bytes after it begins, behind the 24-byte signature and
// file header.
uint16_t programSubsystem(const std::string& head) {
    auto bytes = (const unsigned char*)head.data();
    if (head.size() < 64 || bytes[0] != 'M' || bytes[1] != 'Z') return 0;
    size_t at = littleEndian(bytes + 0x3C, 4);
    if (at > head.size() || head.size() - at < 24 + 0x46 || head.compare(at, 4, std::string("PE\0\0", 4)) != 0) return 0;
    return (uint16_t)littleEndian(bytes + at + 24 + 0x44, 2);
}

std::string programHead(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string head(PROGRAM_HEAD_BYTES, '\0');
    in.read(head.data(), (std::streamsize)head.size());
    head.resize(in ? head.size() : (size_t)in.gcount());
    return head;
}

std::optional<ManifestRights> programRights(std::string_view image) {
    std::vector<ResourceView> resources = programResourceViews(image);
    const ResourceView* manifest = processManifest(resources);
    if (!manifest) return std::nullopt;
    return readManifestRights(manifest->data);
}

}  // namespace quorlin
