// What the packer's and the launcher's tests share: text as the resources
// hold it, the message of a refusal, the small real executable the host tree
// builds, and that executable with a resource added.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "../../packer/pe/pe_resources.h"
#include "../../packer/text/pack_error.h"

namespace testsupport {

// Text as UTF-16LE bytes, without a NUL unit: how the resources and the
// payload stream hold it.
inline std::string utf16le(const std::u16string& text) {
    std::string bytes;
    for (char16_t unit : text) bytes += {(char)(unit & 0xFF), (char)(unit >> 8)};
    return bytes;
}

// The message of the PackError an action throws; "" when it throws none.
inline std::string refusal(const std::function<void()>& action) {
    try {
        action();
    } catch (const quorlin::PackError& error) {
        return error.what();
    }
    return "";
}

// The bytes of the small real Windows executable the host tree builds
// (tests/host/fixtures, its path in QUORLIN_PE_FIXTURE); empty when the
// variable is not set, and the test then skips.
inline std::string peFixture() {
    const char* path = std::getenv("QUORLIN_PE_FIXTURE");
    if (!path || !*path) return "";
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

// The image with one more resource (RT_RCDATA id, language neutral), laid
// out again by the resource writer.
inline std::string withRcdata(const std::string& image, uint16_t id, const std::string& data) {
    std::vector<quorlin::Resource> resources = quorlin::readResources(image);
    quorlin::Resource added;
    added.type.id = quorlin::RT_RCDATA_ID;
    added.name.id = id;
    added.data = data;
    resources.push_back(added);
    return quorlin::writeResources(image, resources);
}

}  // namespace testsupport
