// Makes the single executable: a copy of the prebuilt launcher with the
// payload placed as RT_RCDATA 27, its entry index as RT_RCDATA 29, the
// unpack-directory template as RT_RCDATA 28, the application resource (its
// name and build identity) as RT_RCDATA 30 and the fixed arguments, when
// there are any, as RT_RCDATA 31 (all language neutral);
// optionally the launcher's icon group replaced by the icons of an .ico file,
// a version resource, the console subsystem, and the execution level its
// manifest asks for. The image checksum is always recomputed.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "../../payload/payload_format.h"
#include "output_file.h"
#include "../pe/manifest.h"
#include "../pe/pe_resources.h"

namespace quorlin {

// RT_ICON entries and one RT_GROUP_ICON made from the bytes of an .ico file.
std::vector<Resource> iconResources(const std::string& ico, const ResourceId& groupName, uint16_t language);

// A resource (a Resource or a ResourceView) of this integer type, and an
// RT_RCDATA one of this integer identifier; any language.
template <typename AnyResource>
bool isType(const AnyResource& resource, uint16_t type) {
    return !resource.type.isName() && resource.type.id == type;
}
template <typename AnyResource>
bool isRcdata(const AnyResource& resource, uint16_t id) {
    return isType(resource, PAYLOAD_RESOURCE_TYPE) && !resource.name.isName() && resource.name.id == id;
}

// The payload's place: RT_RCDATA 27, any language.
bool isPayloadResource(const Resource& resource);
// The entry index's place: RT_RCDATA 29, any language.
bool isEntryIndexResource(const Resource& resource);
// A file's resources read in place (resourceViews); none when it is no
// executable (a payload file).
std::vector<ResourceView> carriedResources(std::string_view file);
// The bytes of the RT_RCDATA resource of this identifier (any language)
// among an executable's resources; none when it has none.
std::optional<std::string_view> carriedRcdata(const std::vector<ResourceView>& resources, uint16_t id);

// Which Quorlin made the executable: its version in UTF-8 ("0.5.0"), as
// RT_RCDATA 35 (or the Linux item of that identifier), for `info`. The
// launcher never reads it, so launchers of every version run with or without
// it; and it is not part of the build identity, which is the payload's own:
// a newer packer that packs the same files must not make every user unpack
// an unchanged application again.
constexpr uint16_t MAKER_RESOURCE_ID = 35;
// The longest version text info reads back; anything longer is not a version.
constexpr size_t MAKER_VERSION_MAX = 64;

struct LauncherImage {
    std::string bytes;
    bool replacedPayload;  // the stub already carried one
};

struct LauncherContent {
    std::string payload;
    std::optional<uint64_t> payloadSize;           // set: the payload is not held here but written into the image's gap
    std::string entryIndex;                        // empty: none
    std::optional<std::u16string> unpackTemplate;  // none: the launcher's built-in one
    std::optional<std::string> ico;                // the bytes of an .ico file
    std::optional<std::string> version;            // a VS_VERSIONINFO (version_resource.h)
    std::optional<std::string> application;        // RT_RCDATA 30 (build_identity.h); none: no records kept
    std::vector<std::u16string> fixedArguments;    // before the user's own (fixed_arguments.h)
    std::optional<std::string> startWindow;        // RT_RCDATA 32 (start_window.h); none: the defaults
    // The level the launcher's manifest asks for; none: the stub's as it is.
    std::optional<ExecutionLevel> executionLevel;
    std::string executableBits;                    // RT_RCDATA 34 (executable_bits.h); empty: none
    std::optional<std::string> splash;             // RT_RCDATA 33 (splash_bitmap.h); none: no splash
    bool console = false;
};

// The items a launcher carries beside its own code, one table for both
// systems: a Windows launcher holds each as the RT_RCDATA resource of its
// identifier, a Linux one lays them out after its ELF image in this order
// (payload/carried_items.h), leaving out what only a window shows. Each
// item's bytes come from the content; none when it has none (the payload's
// are the content's payload, held, or written by the caller into its place).
struct CarriedItemSource {
    uint16_t id;
    bool windowsOnly;  // the start window and the splash: the Linux launcher shows no window
    std::optional<std::string> (*bytes)(const LauncherContent& content);
};
extern const std::array<CarriedItemSource, 9> CARRIED_ITEM_SOURCES;

// An index, a template or fixed arguments the stub carries are dropped: they
// belong to another application.
LauncherImage buildLauncherImage(const std::string& stub, const LauncherContent& content);

// The payload as writeLauncher's caller streams it, with the entry index
// made from what was written.
struct StreamedPayload {
    uint64_t size = 0;
    std::string entryIndex;  // never empty: a streamed payload always has one
    // Made from the payload's bytes, in place of the content's own (which
    // must then be present, as placeholders of any size).
    std::optional<std::u16string> unpackTemplate;
    std::optional<std::string> application;
};

// Writes the executable to out (empty) without holding the payload: room
// for the headers, then the payload straight after it as writePayload makes
// it, then the headers and the rest, the checksum counted on the way. Gives
// the same bytes as buildLauncherImage. Returns whether the stub carried a
// payload already.
bool writeLauncher(OutputFile& out, const std::string& stub, LauncherContent content,
                   const std::function<StreamedPayload(ByteSink&)>& writePayload);

}  // namespace quorlin
