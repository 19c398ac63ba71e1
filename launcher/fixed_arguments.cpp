#include "fixed_arguments.h"

#include "../os/os.h"
#include "../paths/wide_string.h"
#include "../payload/payload_format.h"
#include "../payload/unpack.h"
#include "command_line.h"

// Half the command line: the user keeps the other half for their own.
constexpr size_t FIXED_ARGUMENTS_CAPACITY = CHILD_COMMAND_LINE_CAPACITY / 2;

static char16_t fixedArguments[FIXED_ARGUMENTS_CAPACITY];
static size_t fixedArgumentUnits;  // every argument with its NUL unit

bool readFixedArguments() {
    uint64_t length = 0;
    const uint8_t* bytes = osFindResource(FIXED_ARGUMENTS_RESOURCE_ID, &length);
    fixedArgumentUnits = 0;
    if (bytes == nullptr) return true;
    if (length % 2 != 0 || length / 2 > FIXED_ARGUMENTS_CAPACITY) return false;
    // A copy: the resource's bytes need not be aligned for char16_t.
    for (uint64_t i = 0; i < length / 2; i++) fixedArguments[i] = (char16_t)(bytes[2 * i] | bytes[2 * i + 1] << 8);
    fixedArgumentUnits = (size_t)(length / 2);
    return fixedArgumentUnits == 0 || fixedArguments[fixedArgumentUnits - 1] == 0;
}

// Only {APP_DIR} is a variable here (the packer refuses any other '{'), so
// the expansion is a plain replacement.
static const char16_t APP_DIR_VARIABLE[] = u"{APP_DIR}";

static bool startsWith(const char16_t* text, const char16_t* prefix) {
    while (*prefix != 0 && *text == *prefix) text++, prefix++;
    return *prefix == 0;
}

void appendFixedArguments() {
    static char16_t expanded[CHILD_COMMAND_LINE_CAPACITY];
    size_t variableUnits = wideLength(APP_DIR_VARIABLE);
    for (size_t at = 0; at < fixedArgumentUnits; at += wideLength(fixedArguments + at) + 1) {
        expanded[0] = 0;
        for (const char16_t* unit = fixedArguments + at; *unit != 0;) {
            if (startsWith(unit, APP_DIR_VARIABLE)) {
                appendBounded(expanded, unpackDirectory, CHILD_COMMAND_LINE_CAPACITY);
                unit += variableUnits;
            } else {
                appendUnit(expanded, *unit++, CHILD_COMMAND_LINE_CAPACITY);
            }
        }
        appendUnit(childCommandLine, u' ', CHILD_COMMAND_LINE_CAPACITY);
        appendArgument(expanded);
    }
}
