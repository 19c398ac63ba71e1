#include "build_identity.h"

#define XXH_INLINE_ALL  // header only: no library to find for the mingw build
#include <xxhash.h>

#include "../../paths/ascii_text.h"
#include "../../payload/build_record_format.h"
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
    std::string header;
    for (char16_t unit : entry.name) appendLittleEndian(header, unit, 2);
    appendLittleEndian(header, 0, 2);
    appendLittleEndian(header, entry.size, 8);
    appendLittleEndian(header, entry.storedCrc, 4);
    update(header.data(), header.size());
}

uint64_t StreamIdentity::finish() {
    std::string endMarker;
    appendLittleEndian(endMarker, 0, 2);
    update(endMarker.data(), endMarker.size());
    return digest();
}

std::string buildIdentityText(uint64_t identity) {
    char16_t digits[16];
    writeHexDigits(digits, identity, 16);
    return std::string(digits, digits + 16);
}

static bool isVariable(std::u16string_view text, size_t at, std::u16string_view name) {
    if (at + name.size() + 2 > text.size() || text[at] != u'{' || text[at + name.size() + 1] != u'}') return false;
    for (size_t i = 0; i < name.size(); i++) {
        if (upperAscii(text[at + 1 + i]) != name[i]) return false;
    }
    return true;
}

bool endsWithBuildId(const std::u16string& text) {
    const size_t length = 10;  // "{BUILD_ID}"
    return text.size() > length && text[text.size() - length - 1] == u'\\' &&
           isVariable(text, text.size() - length, u"BUILD_ID");
}

std::u16string replacePackingVariables(const std::u16string& text, uint64_t identity,
                                       const std::optional<std::string>& version) {
    std::u16string out;
    for (size_t at = 0; at < text.size(); at++) {
        if (isVariable(text, at, u"BUILD_ID")) {
            std::string id = buildIdentityText(identity);
            out.append(id.begin(), id.end());
            at += 9;
        } else if (isVariable(text, at, u"VERSION")) {
            if (!version) {
                throw PackError("the unpack-directory template uses {VERSION}, but no --version is given");
            }
            out.append(version->begin(), version->end());  // digits and dots only
            at += 8;
        } else {
            out += text[at];
        }
    }
    return out;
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
