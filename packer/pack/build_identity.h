// A build's identity and the resource that carries it (RT_RCDATA 30, laid
// out in payload/build_record_format.h), and the packing-time variables of
// an unpack-directory template: {BUILD_ID} and {VERSION}.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../pe/pe_resources.h"
#include "payload_writer.h"

namespace quorlin {

// The XXH64 (seed 0) of the uncompressed payload stream: every entry's name,
// size, stored CRC-32 and bytes, in payload order, and the end marker. It
// depends only on the content, never on the level or the thread count.
// Decodes the payload; throws PackError for one that does not decode.
// Gives its entries too when asked, from the same decoding.
uint64_t buildIdentity(std::string_view payloadResource, std::vector<EntryInfo>* entries = nullptr);
std::string buildIdentityText(uint64_t identity);  // 16 lowercase hex digits

// The same identity summed as the payload stream is made, from every byte
// the compressor takes, for a payload that is never held whole; or as a
// payload is read (entry, the entry's data, then finish), for a caller that
// decodes it for more than its identity.
class StreamIdentity {
public:
    StreamIdentity();
    void update(const char* data, size_t size);
    uint64_t digest() const;
    void entry(const EntryInfo& entry);
    uint64_t finish();  // the end marker, then the digest

private:
    std::shared_ptr<void> state_;  // the hash's state, whose type stays in the .cpp
};

// The default number of versions a start keeps: its own and the one before.
constexpr uint32_t DEFAULT_KEEP_VERSIONS = 2;

// Whether the template's last component is exactly {BUILD_ID} (any case):
// only then does a start remove old versions, which are then its siblings.
bool endsWithBuildId(const std::u16string& pathTemplate);

// The template with {BUILD_ID} and {VERSION} (any case) replaced. Throws
// PackError for {VERSION} without a version.
std::u16string replacePackingVariables(const std::u16string& pathTemplate, uint64_t identity,
                                       const std::optional<std::string>& version);

// The application resource: the identity, the versions to keep (written as
// 0 unless the template ends in {BUILD_ID}) and the application's name.
std::string applicationResource(const std::u16string& name, uint64_t identity, uint32_t keepVersions);

// The identity an executable carries in its application resource (its
// resources, carriedResources), or none: a payload file, or a launcher without one. Throws
// PackError for a resource the launcher cannot read.
std::optional<uint64_t> carriedBuildIdentity(const std::vector<ResourceView>& resources);

}  // namespace quorlin
