#include "unpack_template.h"

#include "../os/os.h"
#include "../payload/carried_text.h"
#include "../payload/payload_format.h"
#include "own_resource.h"

static const char16_t BUILT_IN_TEMPLATE[] = u"{CACHE_DIR}\\Quorlin";

static char16_t carriedTemplate[TEMPLATE_RESOURCE_UNITS];

// An unusable resource ends the start with the expansion message, which
// shows what readTemplateResource left of it, so the user sees which
// template was refused.
bool pickUnpackTemplate(const char16_t** pathTemplate) {
    uint64_t length = 0;
    const uint8_t* bytes = findOwnResource(UNPACK_TEMPLATE_RESOURCE_ID, &length);
    if (bytes == nullptr) {
        *pathTemplate = BUILT_IN_TEMPLATE;
        return true;
    }
    *pathTemplate = carriedTemplate;
    return readTemplateResource(bytes, length, carriedTemplate);
}
