/*
 * Decodes three resources from little-endian bytes into the caller's buffers, judging each as
 * usable or not. A false result may still leave output behind: the template's readable text, the
 * arguments' units, or the window's defaults.
 */
#include "carried_text.h"

#include "little_endian.h"

// A unit from two bytes: the resource's bytes need not be aligned for char16_t.
static char16_t unitAt(const uint8_t* bytes, uint64_t at) { return (char16_t)loadLittleEndian(bytes + 2 * at, 2); }

bool readTemplateResource(const uint8_t* bytes, uint64_t length, char16_t* text) {
    uint64_t units = length / 2;
    if (units > TEMPLATE_RESOURCE_UNITS) units = TEMPLATE_RESOURCE_UNITS;
    for (uint64_t i = 0; i < units; i++) {
        text[i] = unitAt(bytes, i);
        // A NUL at index 0 means an empty template, which is refused.
        if (text[i] == 0) return length % 2 == 0 && i > 0;
    }
    // Without a NUL, 3 units are terminated at index 3, while a full 4096 lose their last unit to
    // the terminator.
    text[units < TEMPLATE_RESOURCE_UNITS ? units : TEMPLATE_RESOURCE_UNITS - 1] = 0;
    return false;
}

bool readFixedArgumentsResource(const uint8_t* bytes, uint64_t length, char16_t* units, size_t* count) {
    *count = 0;
    if (length % 2 != 0 || length / 2 > FIXED_ARGUMENTS_UNITS) return false;
    for (uint64_t i = 0; i < length / 2; i++) units[i] = unitAt(bytes, i);
    *count = (size_t)(length / 2);
    // No units at all is valid and means no arguments.
    return *count == 0 || units[*count - 1] == 0;
}

bool readStartWindowResource(const uint8_t* bytes, uint64_t length, StartWindowSettings* settings) {
    settings->flags = 0;
    settings->text[0] = 0;
    uint64_t units = length / 2;
    if (length % 2 != 0 || units < 2 || units - 1 > START_TEXT_UNITS) return false;
    uint16_t flags = unitAt(bytes, 0);
    // Any bit besides START_WINDOW_OFF fails: 1 passes, 2 and 3 do not.
    if ((flags & ~START_WINDOW_OFF) != 0) return false;
    // The text's only NUL is its last unit.
    for (uint64_t i = 1; i < units; i++) {
        if ((unitAt(bytes, i) == 0) != (i == units - 1)) return false;
    }
    for (uint64_t i = 1; i < units; i++) settings->text[i - 1] = unitAt(bytes, i);
    settings->flags = flags;
    return true;
}
