#include "build_identity.h"

#define XXH_INLINE_ALL  // header only: no library to find for the mingw build
#include <xxhash.h>

#include "../../paths/ascii_text.h"
#include "../../paths/template_grammar.h"
#include "../../payload/build_record_format.h"
#include "../../payload/entry_layout.h"
#include "../../payload/payload_format.h"
#include "../pe/pe_resources.h"
#include "launcher_image.h"
#include "payload_reader.h"

namespace quorlin {

static void appendLittleEndian(std::string& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; i++) out += (char)((value >> (8 * i)) & 0xFF);
}

// The stream is hashed as it decodes, so memory stays that of the decoder.
uint64_t buildIdentity(std::string_view payloadResource, std::vector<EntryInfo>* entries) {
    StreamIdentity identity;
    readPayload(
        payloadResource,
        [&](const EntryInfo& entry) {
            identity.entry(entry);
            if (entries) entries->push_back(entry);
        },
        [&](std::string_view data) { identity.update(data.data(), data.size()); });
    return identity.finish();
}

StreamIdentity::StreamIdentity()
    : state_(XXH64_createState(), [](void* state) { XXH64_freeState((XXH64_state_t*)state); }) {
    if (!state_) throw PackError("out of memory");
    XXH64_reset((XXH64_state_t*)state_.get(), 0);
}

void StreamIdentity::update(const char* data, size_t size) { XXH64_update((XXH64_state_t*)state_.get(), data, size); }

uint64_t StreamIdentity::digest() const { return XXH64_digest((XXH64_state_t*)state_.get()); }

// An entry's header as the stream holds it: the name, its NUL unit, the size and the stored CRC-32.
void StreamIdentity::entry(const EntryInfo& entry) {
    std::string header = encodedEntryHeader(entry.name, entry.size, entry.storedCrc);
    update(header.data(), header.size());
}

uint64_t StreamIdentity::finish() {
    const char endMarker[ENTRY_END_MARKER_SIZE] = {};
    update(endMarker, sizeof endMarker);
    return digest();
}

std::string buildIdentityText(uint64_t identity) {
    char16_t digits[16];
    writeHexDigits(digits, identity, 16);
    return std::string(digits, digits + 16);
}

// Read by the template grammar, as the launcher reads what is written: a
// name that the grammar drops around a variable stays as it stands.
bool endsWithBuildId(const std::u16string& text) {
    size_t slash = text.rfind(u'\\');
    if (slash == std::u16string::npos) return false;
    const char16_t* component = text.c_str() + slash + 1;
    const char16_t* cursor = component;
    TemplatePart part = nextTemplatePart(&cursor);
    return part.kind == TEMPLATE_NAME && part.variable == TEMPLATE_BUILD_ID && part.start == component + 1 &&
           nextTemplatePart(&cursor).kind == TEMPLATE_END;
}

std::u16string replacePackingVariables(const std::u16string& text, uint64_t identity,
                                       const std::optional<std::string>& version) {
    std::u16string out;
    for (const char16_t* cursor = text.c_str();;) {
        const char16_t* from = cursor;
        TemplatePart part = nextTemplatePart(&cursor);
        bool packing = part.kind == TEMPLATE_NAME && templateVariablePhase(part.variable) == TEMPLATE_PHASE_PACKING;
        if (!packing) {
            out.append(from, cursor);  // literal text, a variable of a later phase, and what the grammar drops
            if (part.kind == TEMPLATE_END) return out;
            continue;
        }
        out.append(from, part.start - 1);
        if (part.variable == TEMPLATE_BUILD_ID) {
            std::string id = buildIdentityText(identity);
            out.append(id.begin(), id.end());
        } else {
            if (!version) throw PackError("the unpack-directory template uses {VERSION}, but no --version is given");
            out.append(version->begin(), version->end());  // digits and dots only
        }
    }
}

std::string applicationResource(const std::u16string& name, uint64_t identity, uint32_t keepVersions) {
    std::string bytes(APPLICATION_RESOURCE_MAGIC, APPLICATION_RESOURCE_MAGIC + 4);
    appendLittleEndian(bytes, identity, 8);
    appendLittleEndian(bytes, keepVersions, 4);
    appendLittleEndian(bytes, name.size(), 2);
    for (char16_t unit : name) appendLittleEndian(bytes, unit, 2);
    return bytes;
}

std::optional<uint64_t> carriedBuildIdentity(const std::vector<ResourceView>& resources) {
    std::optional<std::string_view> resource = carriedRcdata(resources, APPLICATION_RESOURCE_ID);
    if (!resource) return std::nullopt;
    ApplicationIdentity identity;
    if (!parseApplicationResource((const uint8_t*)resource->data(), resource->size(), &identity)) {
        throw PackError("the application resource it carries cannot be read: its launcher records nothing");
    }
    return identity.buildId;
}

}  // namespace quorlin
