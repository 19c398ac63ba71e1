#include "launcher_image.h"

#include <algorithm>

#include "../payload/payload_format.h"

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
        if (size == 0 || offset > ico.size() || size > ico.size() - offset) {
            throw PackError("icon " + std::to_string(i + 1) + " of the icon file lies outside the file");
        }
        Resource image;
        image.type.id = RT_ICON_ID;
        image.name.id = (uint16_t)(i + 1);
        image.language = language;
        image.data = ico.substr(offset, size);
        resources.push_back(std::move(image));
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

static bool isType(const Resource& resource, uint16_t type) {
    return !resource.type.isName() && resource.type.id == type;
}

bool isPayloadResource(const Resource& resource) {
    return isType(resource, PAYLOAD_RESOURCE_TYPE) && !resource.name.isName() && resource.name.id == PAYLOAD_RESOURCE_ID;
}

bool isEntryIndexResource(const Resource& resource) {
    return isType(resource, PAYLOAD_RESOURCE_TYPE) && !resource.name.isName() &&
           resource.name.id == ENTRY_INDEX_RESOURCE_ID;
}

LauncherImage buildLauncherImage(const std::string& stub, const std::string& payload, const std::string& entryIndex,
                                 const std::optional<std::string>& ico) {
    std::vector<Resource> resources = readResources(stub);
    LauncherImage image;
    image.replacedPayload = std::any_of(resources.begin(), resources.end(), isPayloadResource);
    std::erase_if(resources, isPayloadResource);
    std::erase_if(resources, isEntryIndexResource);
    if (ico) {
        ResourceId groupName;
        groupName.id = 1;
        uint16_t language = 0;
        auto group = std::find_if(resources.begin(), resources.end(), [](const Resource& r) { return isType(r, RT_GROUP_ICON_ID); });
        if (group != resources.end()) {
            groupName = group->name;
            language = group->language;
        }
        std::erase_if(resources, [](const Resource& r) { return isType(r, RT_ICON_ID) || isType(r, RT_GROUP_ICON_ID); });
        for (Resource& icon : iconResources(*ico, groupName, language)) resources.push_back(std::move(icon));
    }
    Resource carried;
    carried.type.id = PAYLOAD_RESOURCE_TYPE;
    carried.name.id = PAYLOAD_RESOURCE_ID;
    carried.language = 0;
    carried.data = payload;
    resources.push_back(std::move(carried));
    if (!entryIndex.empty()) {
        Resource index;
        index.type.id = PAYLOAD_RESOURCE_TYPE;
        index.name.id = ENTRY_INDEX_RESOURCE_ID;
        index.language = 0;
        index.data = entryIndex;
        resources.push_back(std::move(index));
    }
    image.bytes = writeResources(stub, resources);
    return image;
}

}  // namespace quorlin
