// Writes the seed corpus of the executable fuzzer into DIRECTORY: files as
// the packer makes them from each launcher named (the real launcher and the
// small fixture executable), windowed and console, with and without each
// optional resource, a payload file, and the malformed shapes that matter
// (made from the small executable, so that they stay small): resource
// loops and shared subtrees, offsets past the end, overlapping sections,
// counts in the millions, a version resource whose lengths lie, a manifest
// that is not XML, an icon group naming missing icons; and the real launcher
// mapped as the system maps it, whose splash's data entry lies.
//
// usage: make_executable_seeds DIRECTORY LAUNCHER...
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "../../packer/pack/build_identity.h"
#include "../../packer/pack/launcher_image.h"
#include "../../packer/pack/linux_image.h"
#include "../../packer/pack/payload_reader.h"
#include "../../packer/pe/version_resource.h"
#include "../../payload/build_record_format.h"
#include "../../payload/entry_index.h"
#include "../../payload/image_resources.h"
#include "../../payload/payload_format.h"
#include "../../payload/splash_image.h"
#include "../host/payload_bytes.h"

using namespace quorlin;
namespace fs = std::filesystem;

namespace {

fs::path directory;
int written = 0;

void seed(const std::string& name, const std::string& bytes) {
    std::ofstream out(directory / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), (std::streamsize)bytes.size());
    if (!out) {
        fprintf(stderr, "make_executable_seeds: cannot write %s\n", (directory / name).c_str());
        exit(1);
    }
    written++;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void put16(std::string& bytes, size_t at, uint32_t value) {
    bytes[at] = (char)value;
    bytes[at + 1] = (char)(value >> 8);
}
void put32(std::string& bytes, size_t at, uint32_t value) {
    put16(bytes, at, value & 0xFFFF);
    put16(bytes, at + 2, value >> 16);
}

// A small .ico: one 16x16 image whose bytes nothing here decodes.
std::string iconFile() {
    std::string ico;
    testbytes::appendLittleEndian(ico, 0, 2);
    testbytes::appendLittleEndian(ico, 1, 2);
    testbytes::appendLittleEndian(ico, 1, 2);
    ico += std::string("\x10\x10\x00\x00\x01\x00\x20\x00", 8);
    std::string image = testbytes::noise(64, 9);
    testbytes::appendLittleEndian(ico, image.size(), 4);
    testbytes::appendLittleEndian(ico, 22, 4);
    return ico + image;
}

struct Options {
    bool console = false, icon = false, version = false, arguments = false, index = true, application = true;
    std::optional<std::u16string> unpackTemplate = u"{CACHE_DIR}\\Quorlin\\app\\{BUILD_ID}";
    std::optional<ExecutionLevel> executionLevel;
};

// An executable as build makes it from this launcher.
std::string packed(const std::string& stub, const Options& options) {
    testbytes::Indexed payload = testbytes::packWithIndex({{u"main.exe", {}, std::string("MZ main program")},
                                                          {u"data\\a.txt", {}, std::string("alpha")},
                                                          {u"data\\deep\\b.bin", {}, std::string(3000, 'b')},
                                                          {u"empty", {}, std::string()}});
    LauncherContent content;
    content.payload = payload.payload;
    if (options.index) content.entryIndex = payload.index;
    uint64_t identity = buildIdentity(payload.payload);
    if (options.unpackTemplate) content.unpackTemplate = replacePackingVariables(*options.unpackTemplate, identity, {});
    if (options.application) content.application = applicationResource(u"app", identity, 2);
    if (options.icon) content.ico = iconFile();
    if (options.version) {
        VersionInfo version;
        version.version = "1.2.3.4";
        version.company = "Company";
        version.originalFilename = "app.exe";
        version.internalName = "app";
        content.version = versionResource(version);
    }
    if (options.arguments) content.fixedArguments = {u"{APP_DIR}\\app\\main.js", u"--flag"};
    content.console = options.console;
    content.executionLevel = options.executionLevel;
    return buildLauncherImage(stub, content).bytes;
}

// The same executable with its resources changed, laid out again by the writer.
std::string withResources(const std::string& image, const std::function<void(std::vector<Resource>&)>& change) {
    std::vector<Resource> resources = readResources(image);
    change(resources);
    return writeResources(image, resources);
}

Resource resource(uint16_t type, uint16_t name, std::string data) {
    Resource made;
    made.type.id = type;
    made.name.id = name;
    made.data = std::move(data);
    return made;
}

// Where the parts of an image's resource tree lie in the file.
struct Tree {
    size_t peAt, optionalAt, sectionTableAt, sections, root;
    size_t entry(size_t directory, size_t i) const { return directory + 16 + 8 * i; }
    // The file offset of the directory an entry points to.
    size_t below(const std::string& image, size_t entryAt) const {
        return root + (get32(image, entryAt + 4) & 0x7FFFFFFF);
    }
};

Tree treeOf(const std::string& image) {
    Tree tree;
    tree.peAt = get32(image, 0x3C);
    tree.optionalAt = tree.peAt + 24;
    tree.sections = get16(image, tree.peAt + 6);
    tree.sectionTableAt = tree.optionalAt + get16(image, tree.peAt + 20);
    uint32_t rva = get32(image, tree.optionalAt + 112 + 2 * 8);
    for (size_t i = 0; i < tree.sections; i++) {
        size_t at = tree.sectionTableAt + 40 * i;
        uint32_t virtualAddress = get32(image, at + 12), rawSize = get32(image, at + 16);
        if (rva >= virtualAddress && rva < virtualAddress + rawSize) tree.root = get32(image, at + 20) + rva - virtualAddress;
    }
    return tree;
}

// The file offset of the first resource's data entry, and of the data of a resource.
size_t firstDataEntry(const std::string& image, const Tree& tree) {
    size_t names = tree.below(image, tree.entry(tree.root, 0));
    size_t languages = tree.below(image, tree.entry(names, 0));
    return tree.root + get32(image, tree.entry(languages, 0) + 4);
}
size_t dataOffset(const std::string& image, const std::string_view& data) { return (size_t)(data.data() - image.data()); }

std::string changed(std::string image, size_t at, uint32_t value, bool wide = true) {
    wide ? put32(image, at, value) : put16(image, at, value);
    return image;
}

// A version resource whose node lengths say more, or less, than it holds.
std::string lyingVersion(size_t field, uint16_t value) {
    VersionInfo version;
    version.version = "1.0.0";
    version.internalName = "app";
    version.originalFilename = "app.exe";
    std::string bytes = versionResource(version);
    put16(bytes, field, value);
    return bytes;
}

// The file as a loader maps it: the headers, then each section's raw bytes
// at its address, SizeOfImage bytes in all. The launcher reads its own
// resources in this layout.
std::string mapped(const std::string& file) {
    Tree tree = treeOf(file);
    std::string image(get32(file, tree.optionalAt + 56), '\0');
    size_t headers = get32(file, tree.optionalAt + 60);
    image.replace(0, headers, file, 0, headers);
    for (size_t i = 0; i < tree.sections; i++) {
        size_t at = tree.sectionTableAt + 40 * i;
        size_t address = get32(file, at + 12), rawSize = get32(file, at + 16), raw = get32(file, at + 20);
        if (address >= image.size() || raw >= file.size()) continue;
        size_t copied = std::min({rawSize, image.size() - address, file.size() - raw});
        image.replace(address, copied, file, raw, copied);
    }
    return image;
}

// A mapped launcher whose splash (2 by 2 pixels) claims, in its data entry
// and its own header, the largest splash there is: 16 MiB past the image.
std::string splashSizeLies(const std::string& stub) {
    std::string splash(8 + 16, '\x7f');
    put32(splash, 0, 2);
    put32(splash, 4, 2);
    std::string image = mapped(withResources(packed(stub, {}), [&](std::vector<Resource>& resources) {
        resources.push_back(resource(RT_RCDATA_ID, SPLASH_RESOURCE_ID, splash));
    }));
    uint64_t length = 0;
    const uint8_t* data = findImageRcdata((const uint8_t*)image.data(), image.size(), SPLASH_RESOURCE_ID, &length);
    size_t rva = data == nullptr ? 0 : (size_t)(data - (const uint8_t*)image.data());
    // The data entry: the data's address and size, then two zero fields.
    std::string entry(16, '\0');
    put32(entry, 0, (uint32_t)rva);
    put32(entry, 4, (uint32_t)length);
    size_t at = image.find(entry);
    if (data == nullptr || at == std::string::npos) {
        fprintf(stderr, "make_executable_seeds: no splash data entry in the mapped launcher\n");
        exit(1);
    }
    put32(image, at + 4, 8 + 4 * SPLASH_MAX_SIDE * SPLASH_MAX_SIDE);
    put32(image, rva, SPLASH_MAX_SIDE);
    put32(image, rva + 4, SPLASH_MAX_SIDE);
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: make_executable_seeds DIRECTORY LAUNCHER...\n");
        return 2;
    }
    directory = argv[1];
    std::error_code error;
    fs::create_directories(directory, error);

    // Real outputs from each launcher: windowed and console, with and
    // without each optional resource.
    std::string small;
    for (int i = 2; i < argc; i++) {
        std::string stub = readFile(argv[i]);
        std::string name = fs::path(argv[i]).stem().string();
        small = packed(stub, {});
        seed(name + "-windowed", small);
        Options all;
        all.console = all.icon = all.version = all.arguments = true;
        seed(name + "-console-every-resource", packed(stub, all));
        Options none;
        none.index = none.application = false;
        none.unpackTemplate.reset();
        seed(name + "-no-optional-resource", packed(stub, none));
        Options one;
        one.icon = true;
        seed(name + "-icon", packed(stub, one));
        one.icon = false, one.version = true;
        seed(name + "-version", packed(stub, one));
        one.version = false, one.arguments = true;
        seed(name + "-arguments", packed(stub, one));
        one.arguments = false, one.executionLevel = ExecutionLevel::RequireAdministrator;
        seed(name + "-elevated", packed(stub, one));
    }
    // The launcher as it reads itself, mapped, with a splash whose size lies.
    seed("mapped-launcher-splash-size-lies", splashSizeLies(readFile(argv[2])));
    // The last launcher named is the small one: the shapes below are made from it.
    const std::string image = small;
    const Tree tree = treeOf(image);
    seed("payload-file", testbytes::packWithIndex({{u"main.exe", {}, std::string("MZ")}}).payload);

    // Linux executables: the items after an ELF image, every one and none
    // of the optional ones, from the smallest ELF header the packer takes.
    std::string elf(64, '\0');
    elf.replace(0, 6, "\x7f" "ELF\x02\x01");
    elf[16] = 2, elf[18] = 62;
    {
        testbytes::Indexed payload = testbytes::packWithIndex({{u"main", {}, std::string("\x7f" "ELF main")},
                                                              {u"bin\\tool.sh", {}, std::string("#!/bin/sh\n")},
                                                              {u"data.txt", {}, std::string("data")}});
        uint64_t identity = buildIdentity(payload.payload);
        LauncherContent content;
        content.payload = payload.payload;
        content.entryIndex = payload.index;
        content.unpackTemplate = replacePackingVariables(u"{CACHE_DIR}\\Quorlin\\app\\{BUILD_ID}", identity, {});
        content.application = applicationResource(u"app", identity, 2);
        content.fixedArguments = {u"{APP_DIR}\\app\\main.js", u"--flag"};
        content.executableBits = std::string("QZXB\x03\0\0\0\x03", 9);
        seed("linux-every-item", buildLinuxImage(elf, content).bytes);
        LauncherContent bare;
        bare.payload = payload.payload;
        seed("linux-payload-only", buildLinuxImage(elf, bare).bytes);
    }

    // The tree: loops, shared subtrees, offsets past the end, deeper than
    // three levels, counts in the millions.
    const size_t names = tree.below(image, tree.entry(tree.root, 0));
    const size_t languages = tree.below(image, tree.entry(names, 0));
    seed("tree-loop-to-root", changed(image, tree.entry(names, 0) + 4, 0x80000000));
    seed("tree-loop-to-itself", changed(image, tree.entry(names, 0) + 4, 0x80000000 | (uint32_t)(names - tree.root)));
    seed("tree-shared-subtree", changed(image, tree.entry(tree.root, 1) + 4, get32(image, tree.entry(tree.root, 0) + 4)));
    seed("tree-language-to-directory", changed(image, tree.entry(languages, 0) + 4, 0x80000000 | (uint32_t)(names - tree.root)));
    seed("tree-directory-past-end", changed(image, tree.entry(tree.root, 0) + 4, 0xFFFFFFF0));
    seed("tree-name-past-end", changed(image, tree.entry(tree.root, 0), 0xFFFFFFF0));
    seed("tree-data-past-end", changed(image, firstDataEntry(image, tree), 0xFFFFFF00));
    seed("tree-data-size-huge", changed(image, firstDataEntry(image, tree) + 4, 0x7FFFFFFF));
    seed("tree-million-entries", changed(changed(image, tree.root + 12, 0xFFFF, false), tree.root + 14, 0xFFFF, false));
    seed("sections-65535", changed(image, tree.peAt + 6, 0xFFFF, false));
    seed("symbols-billions", changed(changed(image, tree.peAt + 12, 0x400), tree.peAt + 16, 0xFFFFFFFF));
    std::string overlapping = image;
    put32(overlapping, tree.sectionTableAt + 40 + 12, get32(image, tree.sectionTableAt + 12));
    seed("sections-overlapping", overlapping);
    seed("pe-header-past-end", changed(image, 0x3C, (uint32_t)image.size() - 8));

    // The resources: an index that claims billions of entries, a version
    // resource whose lengths lie, a manifest that is not XML, an icon group
    // naming icons that are not there, a template and arguments the launcher
    // cannot read.
    Package package = packageOf(image, "small.exe");
    std::string index = image;
    size_t indexAt = dataOffset(image, *package.entryIndex);
    put32(index, indexAt + 20, 0xFFFFFFFF);
    finishEntryIndex((uint8_t*)index.data() + indexAt, package.entryIndex->size() - ENTRY_INDEX_CHECKSUM_SIZE);
    seed("index-billions-of-entries", index);
    std::string unbound = image;
    unbound[indexAt + 16] ^= 1;  // the content checksum it is bound to
    finishEntryIndex((uint8_t*)unbound.data() + indexAt, package.entryIndex->size() - ENTRY_INDEX_CHECKSUM_SIZE);
    seed("index-unbound", unbound);
    for (auto [field, value, name] : {std::tuple<size_t, uint16_t, const char*>{0, 0xFFFF, "version-longer-than-it-is"},
                                      {0, 7, "version-shorter-than-its-value"},
                                      {2, 0xFFFF, "version-value-longer-than-it-is"},
                                      {0x5C, 0xFFFF, "version-child-longer-than-its-parent"}}) {
        seed(name, withResources(image, [&](std::vector<Resource>& resources) {
                 resources.push_back(resource(RT_VERSION_ID, 1, lyingVersion(field, value)));
             }));
    }
    seed("manifest-not-xml", withResources(image, [](std::vector<Resource>& resources) {
             for (Resource& r : resources) {
                 if (!r.type.isName() && r.type.id == RT_MANIFEST_ID) r.data = "<assembly <<<\x01\x02 not xml";
             }
         }));
    std::string group;
    for (uint32_t value : {0u, 1u, 2u}) testbytes::appendLittleEndian(group, value, 2);  // reserved, icon, two entries
    for (uint16_t id : {500, 501}) {
        group += std::string("\x10\x10\x00\x00\x01\x00\x20\x00\x40\x00\x00\x00", 12);
        testbytes::appendLittleEndian(group, id, 2);
    }
    seed("icon-group-naming-missing-icons", withResources(image, [&](std::vector<Resource>& resources) {
             resources.push_back(resource(RT_GROUP_ICON_ID, 1, group));
         }));
    seed("template-unusable", withResources(image, [](std::vector<Resource>& resources) {
             for (Resource& r : resources) {
                 if (isRcdata(r, UNPACK_TEMPLATE_RESOURCE_ID)) r.data = std::string("C\0:\0", 4);
             }
         }));
    seed("arguments-unusable", withResources(image, [](std::vector<Resource>& resources) {
             resources.push_back(resource(RT_RCDATA_ID, FIXED_ARGUMENTS_RESOURCE_ID, std::string("a\0b", 3)));
         }));
    seed("application-resource-short", withResources(image, [](std::vector<Resource>& resources) {
             for (Resource& r : resources) {
                 if (isRcdata(r, APPLICATION_RESOURCE_ID)) r.data.resize(9);
             }
         }));
    seed("payload-not-a-payload", withResources(image, [](std::vector<Resource>& resources) {
             for (Resource& r : resources) {
                 if (isPayloadResource(r)) r.data = "QZY and no frame";
             }
         }));
    seed("payload-name-climbing", withResources(image, [](std::vector<Resource>& resources) {
             std::erase_if(resources, isEntryIndexResource);
             for (Resource& r : resources) {
                 if (isPayloadResource(r)) {
                     r.data = testbytes::resourceFor(testbytes::entry(u"main.exe", "MZ") +
                                                     testbytes::entry(u"..\\evil.exe", "MZ") + testbytes::endMarker());
                 }
             }
         }));

    printf("make_executable_seeds: %d seeds in %s\n", written, directory.c_str());
    return 0;
}
