/*
 * Loads the arguments carried in the launcher's own resource as NUL-ended texts laid end to end,
 * then expands each into the child's vector; the read must succeed before the append.
 */
#include "fixed_arguments.h"

#include "../os/os.h"
#include "../paths/template_grammar.h"
#include "../paths/wide_string.h"
#include "../payload/carried_text.h"
#include "../payload/payload_format.h"
#include "command_line.h"
#include "own_resource.h"

bool readFixedArguments(FixedArguments* fixed) {
    uint64_t length = 0;
    const uint8_t* bytes = findOwnResource(FIXED_ARGUMENTS_RESOURCE_ID, &length);
    // Cleared before the lookup is tested, so a launcher without the resource appends nothing.
    fixed->count = 0;
    if (bytes == nullptr) return true;
    return readFixedArgumentsResource(bytes, length, fixed->units, &fixed->count);
}

void appendFixedArguments(ChildArguments* child, const FixedArguments* fixed, const char16_t* unpackDirectory) {
    char16_t* expanded = child->expanded;
    size_t directoryUnits = wideLength(unpackDirectory);
    // Steps past each text and its NUL; an empty argument is a lone NUL and is still added.
    for (size_t at = 0; at < fixed->count; at += wideLength(fixed->units + at) + 1) {
        // An expansion longer than the whole line cannot be quoted into it.
        size_t length = 0;
        // The arguments' own grammar: only {APP_DIR} names a value (the
        // packer refuses any other '{').
        for (const char16_t* cursor = fixed->units + at;;) {
            TemplatePart part = nextArgumentPart(&cursor);
            if (part.kind == TEMPLATE_END) break;
            bool variable = part.kind == TEMPLATE_NAME;
            const char16_t* units = variable ? unpackDirectory : part.start;
            size_t partUnits = variable ? directoryUnits : 1;
            // Counting continues after storing stops, so an overlong argument's full length is
            // known; a 10-unit directory followed by "\a" counts 12.
            for (size_t i = 0; i < partUnits; i++, length++) {
                if (length + 1 < CHILD_COMMAND_LINE_CAPACITY) expanded[length] = units[i];
            }
        }
        if (length + 1 >= CHILD_COMMAND_LINE_CAPACITY) {
            countUnkeptArgument(child, length);
            continue;
        }
        expanded[length] = 0;
        // Copied, because the next argument overwrites this buffer.
        addChildArgumentCopy(child, expanded, length);
    }
}
