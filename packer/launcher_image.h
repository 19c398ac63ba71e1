// Makes the single executable: a copy of the prebuilt launcher with the
// payload placed as RT_RCDATA 27 and its entry index as RT_RCDATA 29 (both
// language neutral) and, optionally, the launcher's icon group replaced by
// the icons of an .ico file.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "pe_resources.h"

namespace quorlin {

// RT_ICON entries and one RT_GROUP_ICON made from the bytes of an .ico file.
std::vector<Resource> iconResources(const std::string& ico, const ResourceId& groupName, uint16_t language);

// The payload's place: RT_RCDATA 27, any language.
bool isPayloadResource(const Resource& resource);
// The entry index's place: RT_RCDATA 29, any language.
bool isEntryIndexResource(const Resource& resource);

struct LauncherImage {
    std::string bytes;
    bool replacedPayload;  // the stub already carried one
};

// An index the stub carries is dropped: it belongs to another payload. An
// empty entryIndex places none.
LauncherImage buildLauncherImage(const std::string& stub, const std::string& payload, const std::string& entryIndex,
                                 const std::optional<std::string>& ico);

}  // namespace quorlin
