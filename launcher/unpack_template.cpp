#include "unpack_template.h"

#include "../os/os.h"
#include "../payload/carried_text.h"
#include "../payload/payload_format.h"
#include "own_resource.h"

static const char16_t BUILT_IN_TEMPLATE[] = u"{CACHE_DIR}\\Quorlin";

// An unusable resource ends the start with the expansion message, which
// shows what readTemplateResource left of it, so the user sees which
// template was refused.
bool pickUnpackTemplate(char16_t* carried, const char16_t** pathTemplate) {
    uint64_t length = 0;
    const uint8_t* bytes = findOwnResource(UNPACK_TEMPLATE_RESOURCE_ID, &length);
    if (bytes == nullptr) {
        *pathTemplate = BUILT_IN_TEMPLATE;
        return true;
    }
    *pathTemplate = carried;
    return readTemplateResource(bytes, length, carried);
}
