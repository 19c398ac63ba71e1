#include "unpack_template.h"

#include "../os/os.h"
#include "../paths/wide_string.h"
#include "../payload/payload_format.h"

static const char16_t BUILT_IN_TEMPLATE[] = u"{CACHE_DIR}\\Quorlin";

// A copy: the resource's bytes need not be aligned for char16_t.
static WidePath carriedTemplate;

// A usable resource is UTF-16LE text ended by a NUL unit within the first
// 4,096 units, an even number of bytes in all; bytes after the NUL are not
// read. An empty template is refused too: it would unpack into the root of
// the current drive. For an unusable resource the expansion message shows
// its units up to the first NUL, at most 4,095 of them (an odd last byte is
// left out), so the user sees which template was refused.
bool pickUnpackTemplate(const char16_t** pathTemplate) {
    uint64_t length = 0;
    const uint8_t* bytes = osFindResource(UNPACK_TEMPLATE_RESOURCE_ID, &length);
    if (bytes == nullptr) {
        *pathTemplate = BUILT_IN_TEMPLATE;
        return true;
    }
    uint64_t units = length / 2;
    if (units > WIDE_PATH_CAPACITY) units = WIDE_PATH_CAPACITY;
    bool terminated = false;
    for (uint64_t i = 0; i < units && !terminated; i++) {
        carriedTemplate[i] = (char16_t)(bytes[2 * i] | bytes[2 * i + 1] << 8);
        terminated = carriedTemplate[i] == 0;
    }
    if (!terminated) carriedTemplate[units < WIDE_PATH_CAPACITY ? units : WIDE_PATH_CAPACITY - 1] = 0;
    *pathTemplate = carriedTemplate;
    return terminated && length % 2 == 0 && carriedTemplate[0] != 0;
}
