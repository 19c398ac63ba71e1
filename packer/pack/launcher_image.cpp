/*
 * Makes a launcher executable out of a stub: reads its resources, drops those an earlier packing
 * left, adds the new ones and lays the image out again. layOutImage does this for both ways of
 * building. buildLauncherImage holds the payload in memory and needs one layout; writeLauncher
 * streams the payload into the file and needs two, one to learn where the payload begins and one,
 * after it, for the final head and tail. CARRIED_ITEM_SOURCES drives both the dropping and the
 * adding, so an item listed there is replaced rather than doubled.
 */
#include "launcher_image.h"

#include <algorithm>

#include "../../payload/build_record_format.h"
#include "../../payload/executable_bits.h"
#include "../../payload/payload_format.h"
#include "../pe/pe_header.h"
#include "../pe/version_resource.h"
#include "fixed_arguments.h"
#include "quorlin_version.h"
#include "unpack_dir.h"

namespace quorlin {

// An .ico file is a directory of 16-byte entries pointing at the images; the
// group resource repeats each entry with the image's resource id in place of
// its file offset.
std::vector<Resource> iconResources(const std::string& ico, const ResourceId& groupName, uint16_t language) {
    if (ico.size() < 6 || get16(ico, 0) != 0 || get16(ico, 2) != 1) {
        throw PackError("the icon file is not an .ico file");
    }
    uint32_t count = get16(ico, 4);
    if (count == 0 || ico.size() < 6 + 16 * (size_t)count) throw PackError("the icon file holds no complete icon directory");
    std::vector<Resource> resources;
    std::string group;
    append16(group, 0);  // reserved
    append16(group, 1);  // type: icon
    append16(group, (uint16_t)count);
    for (uint32_t i = 0; i < count; i++) {
        size_t entry = 6 + 16 * (size_t)i;
        uint32_t size = get32(ico, entry + 8);
        uint32_t offset = get32(ico, entry + 12);
        // Compared by subtraction, since offset + size could wrap in 32 bits; offset is checked
        // first so that the subtraction cannot wrap either.
        if (size == 0 || offset > ico.size() || size > ico.size() - offset) {
            throw PackError("icon " + std::to_string(i + 1) + " of the icon file lies outside the file");
        }
        Resource image;
        image.type.id = RT_ICON_ID;
        image.name.id = (uint16_t)(i + 1);
        image.language = language;
        image.data = ico.substr(offset, size);
        resources.push_back(std::move(image));
        // The first 12 bytes of an entry are the same in both forms; the 4-byte file offset gives
        // way to a 2-byte id, so a group entry takes 14 bytes.
        group += ico.substr(entry, 12);  // width, height, colours, reserved, planes, bits, size
        append16(group, (uint16_t)(i + 1));
    }
    Resource groupResource;
    groupResource.type.id = RT_GROUP_ICON_ID;
    groupResource.name = groupName;
    groupResource.language = language;
    groupResource.data = group;
    resources.push_back(std::move(groupResource));
    return resources;
}

bool isPayloadResource(const Resource& resource) { return isRcdata(resource, PAYLOAD_RESOURCE_ID); }

bool isEntryIndexResource(const Resource& resource) { return isRcdata(resource, ENTRY_INDEX_RESOURCE_ID); }

std::vector<ResourceView> carriedResources(std::string_view file) {
    // A file that does not begin with "MZ" is no executable and gives an empty list instead of an
    // error, so callers simply find no carried item in it.
    if (file.substr(0, 2) != "MZ") return {};
    return resourceViews(file);
}

std::optional<std::string_view> carriedRcdata(const std::vector<ResourceView>& resources, uint16_t id) {
    for (const ResourceView& resource : resources) {
        if (isRcdata(resource, id)) return resource.data;
    }
    return std::nullopt;
}

static Resource resource(uint16_t type, uint16_t name, std::string data) {
    Resource made;
    made.type.id = type;
    made.name.id = name;
    made.language = 0;
    made.data = std::move(data);
    return made;
}

namespace {
std::optional<std::string> given(const std::string& bytes) {
    return bytes.empty() ? std::nullopt : std::optional<std::string>(bytes);
}
}  // namespace

// Items are added in this order. A function that returns nullopt leaves its item out; the
// payload's returns a value even for an empty payload, which the first layout in writeLauncher
// relies on to give the payload its place.
const std::array<CarriedItemSource, 9> CARRIED_ITEM_SOURCES = {{
    {PAYLOAD_RESOURCE_ID, false, [](const LauncherContent& c) { return std::optional<std::string>(c.payload); }},
    {UNPACK_TEMPLATE_RESOURCE_ID, false,
     [](const LauncherContent& c) {
         return c.unpackTemplate ? std::optional<std::string>(unpackTemplateResource(*c.unpackTemplate)) : std::nullopt;
     }},
    {FIXED_ARGUMENTS_RESOURCE_ID, false,
     [](const LauncherContent& c) {
         return c.fixedArguments.empty() ? std::nullopt
                                         : std::optional<std::string>(fixedArgumentsResource(c.fixedArguments));
     }},
    {ENTRY_INDEX_RESOURCE_ID, false, [](const LauncherContent& c) { return given(c.entryIndex); }},
    {APPLICATION_RESOURCE_ID, false, [](const LauncherContent& c) { return c.application; }},
    {EXECUTABLE_BITS_RESOURCE_ID, false, [](const LauncherContent& c) { return given(c.executableBits); }},
    {MAKER_RESOURCE_ID, false, [](const LauncherContent&) { return std::optional<std::string>(QUORLIN_VERSION); }},
    {START_WINDOW_RESOURCE_ID, true, [](const LauncherContent& c) { return c.startWindow; }},
    {SPLASH_RESOURCE_ID, true, [](const LauncherContent& c) { return c.splash; }},
}};

static bool isCarriedItem(const Resource& resource) {
    return std::any_of(CARRIED_ITEM_SOURCES.begin(), CARRIED_ITEM_SOURCES.end(),
                       [&](const CarriedItemSource& item) { return isRcdata(resource, item.id); });
}

// The image around the payload's gap, or whole when the payload is held;
// the checksum is left 0.
static SplitImage layOutImage(const std::string& stub, const LauncherContent& content, bool* replacedPayload) {
    std::vector<Resource> resources = readResources(stub);
    *replacedPayload = std::any_of(resources.begin(), resources.end(), isPayloadResource);
    // What a stub carried from an earlier packing goes: every carried item
    // always, the version resource when a new one is given.
    std::erase_if(resources, isCarriedItem);
    if (content.ico) {
        ResourceId groupName;
        groupName.id = 1;
        uint16_t language = 0;
        auto group = std::find_if(resources.begin(), resources.end(), [](const Resource& r) { return isType(r, RT_GROUP_ICON_ID); });
        if (group != resources.end()) {
            groupName = group->name;
            language = group->language;
        }
        // Every old image goes, not just the first group's: the new ids start at 1 again and could
        // collide with any that stayed.
        std::erase_if(resources, [](const Resource& r) { return isType(r, RT_ICON_ID) || isType(r, RT_GROUP_ICON_ID); });
        for (Resource& icon : iconResources(*content.ico, groupName, language)) resources.push_back(std::move(icon));
    }
    if (content.executionLevel) {
        // Windows elevates the launcher, and its child inherits the rights;
        // the rest of the launcher's manifest stays as it is.
        Resource* manifest = processManifest(resources);
        // A stub without a manifest passes only for AsInvoker, the level Windows assumes by
        // default. The catch puts the level asked for in front of either failure's reason.
        try {
            if (!manifest) {
                if (*content.executionLevel != ExecutionLevel::AsInvoker) throw PackError("it carries no manifest");
            } else {
                manifest->data = withExecutionLevel(manifest->data, *content.executionLevel);
            }
        } catch (const PackError& error) {
            throw PackError(std::string("cannot make the launcher ask for ") +
                            executionLevelName(*content.executionLevel) + ": " + error.what());
        }
    }
    if (content.version) {
        std::erase_if(resources, [](const Resource& r) { return isType(r, RT_VERSION_ID); });
        resources.push_back(resource(RT_VERSION_ID, 1, *content.version));
    }
    for (const CarriedItemSource& item : CARRIED_ITEM_SOURCES) {
        std::optional<std::string> bytes = item.bytes(content);
        if (!bytes) continue;
        resources.push_back(resource(PAYLOAD_RESOURCE_TYPE, item.id, std::move(*bytes)));
        // The payload has just been pushed, so back() is its resource. outsideSize stands for
        // bytes that are not in its data but go between head and tail.
        if (item.id == PAYLOAD_RESOURCE_ID) resources.back().outsideSize = content.payloadSize;
    }
    SplitImage image = writeResourcesAround(stub, resources);
    setPeSubsystem(image.head, content.console ? SUBSYSTEM_WINDOWS_CONSOLE : SUBSYSTEM_WINDOWS_GUI);
    return image;
}

LauncherImage buildLauncherImage(const std::string& stub, const LauncherContent& content) {
    LauncherImage image;
    // The payload is held, so head is the whole image. The checksum covers the finished bytes and
    // so comes last, after the subsystem is set.
    image.bytes = layOutImage(stub, content, &image.replacedPayload).head;
    updatePeChecksum(image.bytes);
    return image;
}

namespace {
// Passes the payload on to the file and counts it into the image checksum.
struct ChecksummedSink : ByteSink {
    ByteSink& out;
    // The file offset of the next byte. The PE checksum adds up 16-bit words, so it matters
    // whether a chunk begins at an even or an odd offset.
    uint64_t at;
    PeChecksumSum sum;
    ChecksummedSink(ByteSink& out, uint64_t at) : out(out), at(at) {}
    void write(const char* data, size_t size) override {
        sum.add(data, size, at);
        at += size;
        out.write(data, size);
    }
};
}  // namespace

bool writeLauncher(OutputFile& out, const std::string& stub, LauncherContent content,
                   const std::function<StreamedPayload(ByteSink&)>& writePayload) {
    // The gap's offset depends on the resources before it, not on its size:
    // a first layout with the payload empty places it.
    bool replaced = false;
    content.payload.clear();
    content.payloadSize = 0;
    // It must not be empty, or given() would leave the item out and the second layout would have
    // one resource more than the first.
    content.entryIndex = "index";  // a placeholder, so that the tree has the index's place
    uint64_t gapAt = layOutImage(stub, content, &replaced).head.size();
    // Zeros hold the head's room until the end: its final sizes and checksum are known only once
    // the payload has gone by.
    out.write(std::string(gapAt, '\0').data(), gapAt);
    ChecksummedSink payload(out, gapAt);
    StreamedPayload streamed = writePayload(payload);
    if (payload.at != gapAt + streamed.size) throw PackError("internal error: the payload's size differs from its bytes");

    content.payloadSize = streamed.size;
    content.entryIndex = streamed.entryIndex;
    // What depends on the payload's bytes lies after it, in the tail.
    if (streamed.unpackTemplate) content.unpackTemplate = streamed.unpackTemplate;
    // As with the template, content should already hold a value here: an item that appears only
    // now adds an entry to the resource tree and can move the gap.
    if (streamed.application) content.application = streamed.application;
    SplitImage image = layOutImage(stub, content, &replaced);
    // The payload's bytes are already in the file at gapAt, so a head of another size would
    // overlap them or leave a hole.
    if (image.head.size() != gapAt) throw PackError("internal error: the payload moved in the image");
    PeChecksumSum sum;
    sum.add(image.head.data(), image.head.size(), 0);  // its checksum field still 0
    // The payload was summed as it went through the sink, so it need not be held or read back.
    sum.add(payload.sum);
    sum.add(image.tail.data(), image.tail.size(), gapAt + image.gapSize);
    uint64_t size = gapAt + image.gapSize + image.tail.size();
    uint32_t checksum = sum.finish(size);
    size_t checksumAt = peChecksumAt(image.head);
    // Stored little-endian: 0x00012345 becomes the bytes 45 23 01 00.
    for (int i = 0; i < 4; i++) image.head[checksumAt + i] = (char)(checksum >> (8 * i));
    out.writeAt(0, image.head);
    out.write(image.tail.data(), image.tail.size());
    return replaced;
}

}  // namespace quorlin
