#include "fixed_arguments.h"

#include "../os/os.h"
#include "../paths/wide_string.h"
#include "../payload/carried_text.h"
#include "../payload/payload_format.h"
#include "command_line.h"
#include "own_resource.h"

bool readFixedArguments(FixedArguments* fixed) {
    uint64_t length = 0;
    const uint8_t* bytes = findOwnResource(FIXED_ARGUMENTS_RESOURCE_ID, &length);
    fixed->count = 0;
    if (bytes == nullptr) return true;
    return readFixedArgumentsResource(bytes, length, fixed->units, &fixed->count);
}

// Only {APP_DIR} is a variable here (the packer refuses any other '{'), so
// the expansion is a plain replacement.
static const char16_t APP_DIR_VARIABLE[] = u"{APP_DIR}";

static bool startsWith(const char16_t* text, const char16_t* prefix) {
    while (*prefix != 0 && *text == *prefix) text++, prefix++;
    return *prefix == 0;
}

void appendFixedArguments(ChildArguments* child, const FixedArguments* fixed, const char16_t* unpackDirectory) {
    char16_t* expanded = child->expanded;
    size_t variableUnits = wideLength(APP_DIR_VARIABLE), directoryUnits = wideLength(unpackDirectory);
    for (size_t at = 0; at < fixed->count; at += wideLength(fixed->units + at) + 1) {
        // An expansion longer than the whole line cannot be quoted into it.
        size_t length = 0;
        for (const char16_t* unit = fixed->units + at; *unit != 0;) {
            bool variable = startsWith(unit, APP_DIR_VARIABLE);
            const char16_t* part = variable ? unpackDirectory : unit;
            size_t partUnits = variable ? directoryUnits : 1;
            for (size_t i = 0; i < partUnits; i++, length++) {
                if (length + 1 < CHILD_COMMAND_LINE_CAPACITY) expanded[length] = part[i];
            }
            unit += variable ? variableUnits : 1;
        }
        if (length + 1 >= CHILD_COMMAND_LINE_CAPACITY) {
            countUnkeptArgument(child, length);
            continue;
        }
        expanded[length] = 0;
        addChildArgumentCopy(child, expanded, length);
    }
}
