/*
 * Makes a finished Windows executable from a launcher stub by replacing its resources.
 * buildLauncherImage reads the stub's resources into a list, drops and adds items there, and
 * writes the whole list back before it touches the PE header. iconResources turns an .ico file
 * into items for that list, and carriedRcdata goes the other way, fetching one item's data from a
 * file already made.
 */
#include "launcher_image.h"

#include <algorithm>

#include "../payload/build_record_format.h"
#include "../payload/payload_format.h"
#include "fixed_arguments.h"
#include "pe_header.h"
#include "unpack_dir.h"
#include "version_resource.h"

namespace quorlin {

// An .ico file is a directory of 16-byte entries pointing at the images; the
// group resource repeats each entry with the image's resource id in place of
// its file offset.
std::vector<Resource> iconResources(const std::string& ico, const ResourceId& groupName, uint16_t language) {
    // The size is tested first, so that the reads stay inside the 6-byte header. Type 1 is an
    // icon; a cursor file has 2 and is refused.
    if (ico.size() < 6 || get16(ico, 0) != 0 || get16(ico, 2) != 1) {
        throw PackError("the icon file is not an .ico file");
    }
    uint32_t count = get16(ico, 4);
    // Three images, for example, need at least 6 + 16 * 3 = 54 bytes.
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
        // The offset is tested before it is subtracted, so the difference cannot wrap. Adding
        // instead could: offset 0xFFFFFFF0 and size 0x20 make 0x10 in 32 bits, which would pass.
        if (size == 0 || offset > ico.size() || size > ico.size() - offset) {
            throw PackError("icon " + std::to_string(i + 1) + " of the icon file lies outside the file");
        }
        Resource image;
        image.type.id = RT_ICON_ID;
        image.name.id = (uint16_t)(i + 1);
        image.language = language;
        image.data = ico.substr(offset, size);
        resources.push_back(std::move(image));
        // The 4-byte offset gives way to a 2-byte id, so an entry shrinks from 16 to 14 bytes. The
        // id must be the one given to the image above, as it is the group's only link to it.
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

// A resource type is either a name or a number; a named one never matches, whatever its id field
// holds.
static bool isType(const Resource& resource, uint16_t type) {
    return !resource.type.isName() && resource.type.id == type;
}

static bool isRcdata(const Resource& resource, uint16_t id) {
    return isType(resource, PAYLOAD_RESOURCE_TYPE) && !resource.name.isName() && resource.name.id == id;
}

bool isPayloadResource(const Resource& resource) { return isRcdata(resource, PAYLOAD_RESOURCE_ID); }

bool isEntryIndexResource(const Resource& resource) { return isRcdata(resource, ENTRY_INDEX_RESOURCE_ID); }

// Gives nothing for a file that does not begin with "MZ" or has no such resource; one that is
// there but empty gives an empty string.
std::optional<std::string> carriedRcdata(const std::string& file, uint16_t id) {
    if (file.compare(0, 2, "MZ") != 0) return std::nullopt;
    for (const Resource& resource : readResources(file)) {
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

LauncherImage buildLauncherImage(const std::string& stub, const LauncherContent& content) {
    std::vector<Resource> resources = readResources(stub);
    LauncherImage image;
    // Has to be asked before the erase below, which removes the evidence.
    image.replacedPayload = std::any_of(resources.begin(), resources.end(), isPayloadResource);
    // What a stub carried from an earlier packing goes: the payload, its index
    // and the template always, the version resource when a new one is given.
    std::erase_if(resources, [](const Resource& r) {
        // The application record and the fixed arguments go too, even when the new content has
        // none, so that nothing of an earlier packing is left beside the new payload.
        return isPayloadResource(r) || isEntryIndexResource(r) || isRcdata(r, UNPACK_TEMPLATE_RESOURCE_ID) ||
               isRcdata(r, APPLICATION_RESOURCE_ID) || isRcdata(r, FIXED_ARGUMENTS_RESOURCE_ID);
    });
    if (content.ico) {
        ResourceId groupName;
        groupName.id = 1;
        uint16_t language = 0;
        // The new group takes the name and language of the stub's first one, so that a lookup by
        // that name still finds an icon; without one it is id 1, language 0. Both are copied
        // before the erase, which invalidates the iterator.
        auto group = std::find_if(resources.begin(), resources.end(), [](const Resource& r) { return isType(r, RT_GROUP_ICON_ID); });
        if (group != resources.end()) {
            groupName = group->name;
            language = group->language;
        }
        // The images of every group go, since the new ones are numbered from 1 again and could
        // clash with them.
        std::erase_if(resources, [](const Resource& r) { return isType(r, RT_ICON_ID) || isType(r, RT_GROUP_ICON_ID); });
        for (Resource& icon : iconResources(*content.ico, groupName, language)) resources.push_back(std::move(icon));
    }
    if (content.version) {
        std::erase_if(resources, [](const Resource& r) { return isType(r, RT_VERSION_ID); });
        resources.push_back(resource(RT_VERSION_ID, 1, *content.version));
    }
    resources.push_back(resource(PAYLOAD_RESOURCE_TYPE, PAYLOAD_RESOURCE_ID, content.payload));
    // The template and the application record are written whenever they are given, even if empty;
    // the fixed arguments and the entry index only when they are not empty.
    if (content.unpackTemplate) {
        resources.push_back(resource(PAYLOAD_RESOURCE_TYPE, UNPACK_TEMPLATE_RESOURCE_ID,
                                     unpackTemplateResource(*content.unpackTemplate)));
    }
    if (!content.fixedArguments.empty()) {
        resources.push_back(resource(PAYLOAD_RESOURCE_TYPE, FIXED_ARGUMENTS_RESOURCE_ID,
                                     fixedArgumentsResource(content.fixedArguments)));
    }
    if (!content.entryIndex.empty()) {
        resources.push_back(resource(PAYLOAD_RESOURCE_TYPE, ENTRY_INDEX_RESOURCE_ID, content.entryIndex));
    }
    if (content.application) {
        resources.push_back(resource(PAYLOAD_RESOURCE_TYPE, APPLICATION_RESOURCE_ID, *content.application));
    }
    // The order matters: the checksum covers the whole file, the subsystem field included, so it
    // comes last, and a later change to the bytes would make it stale.
    image.bytes = writeResources(stub, resources);
    setPeSubsystem(image.bytes, content.console ? SUBSYSTEM_WINDOWS_CONSOLE : SUBSYSTEM_WINDOWS_GUI);
    updatePeChecksum(image.bytes);
    return image;
}

}  // namespace quorlin
