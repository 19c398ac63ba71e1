/*
 * Splits template text and fixed arguments into parts and maps variable names to enum values,
 * spellings and phases. A caller passes the same cursor to nextTemplatePart or nextArgumentPart
 * until TEMPLATE_END comes back. The parts point into the caller's text, nothing is copied, so
 * that text must outlive them. Both lookups and the argument grammar read one table of names.
 */
#include "template_grammar.h"

#include "ascii_text.h"

// Indexed by TemplateVariable, so the order must match the enum. A variable added there without a
// name here would make the lookup loop read past the table.
static const char16_t* const NAMES[] = {u"TEMP",     u"PROGRAM", u"PROGRAM_BASE", u"PROGRAM_DIR",
                                        u"PID",      u"HOME",    u"CACHE_DIR",    u"TIME",
                                        u"BUILD_ID", u"VERSION", u"APP_DIR"};

TemplateVariable templateVariableNamed(const char16_t* name, size_t length) {
    for (int variable = 0; variable < TEMPLATE_UNKNOWN; variable++) {
        if (equalIgnoringAsciiCase(name, length, NAMES[variable])) return (TemplateVariable)variable;
    }
    return TEMPLATE_UNKNOWN;
}

const char16_t* templateVariableName(TemplateVariable variable) {
    return variable < TEMPLATE_UNKNOWN ? NAMES[variable] : u"";
}

TemplatePhase templateVariablePhase(TemplateVariable variable) {
    switch (variable) {
    case TEMPLATE_BUILD_ID:
    case TEMPLATE_VERSION: return TEMPLATE_PHASE_PACKING;
    case TEMPLATE_APP_DIR: return TEMPLATE_PHASE_CHILD_ARGUMENTS;
    case TEMPLATE_UNKNOWN: return TEMPLATE_PHASE_NONE;
    // A newly added variable lands here unless it gets a case of its own.
    default: return TEMPLATE_PHASE_START;
    }
}

bool isFolderVariable(TemplateVariable variable) {
    return variable == TEMPLATE_CACHE_DIR || variable == TEMPLATE_HOME || variable == TEMPLATE_TEMP ||
           variable == TEMPLATE_PROGRAM_DIR;
}

TemplatePart nextTemplatePart(const char16_t** cursor) {
    const char16_t* unit = *cursor;
    for (;;) {
        if (*unit == 0) {
            *cursor = unit;
            // The cursor stays on the NUL, so a further call returns TEMPLATE_END again.
            return {TEMPLATE_END, unit, 0, TEMPLATE_UNKNOWN};
        }
        if (*unit != u'{') {
            *cursor = unit + 1;
            return {TEMPLATE_LITERAL, unit, 1, TEMPLATE_UNKNOWN};
        }
        const char16_t* name = unit + 1;
        const char16_t* end = name;
        while (*end != 0 && *end != u'{' && *end != u'}') end++;
        if (*end == u'}') {
            *cursor = end + 1;
            size_t length = (size_t)(end - name);
            return {TEMPLATE_NAME, name, length, templateVariableNamed(name, length)};
        }
        // In "{a{TEMP}" the scan stops at the second "{", and the next pass returns TEMP with
        // length 4.
        unit = end;  // a "{" starts the name afresh; the end drops an unclosed one
    }
}

TemplatePart nextArgumentPart(const char16_t** cursor) {
    const char16_t* unit = *cursor;
    if (*unit == 0) return {TEMPLATE_END, unit, 0, TEMPLATE_UNKNOWN};
    const char16_t* name = NAMES[TEMPLATE_APP_DIR];
    size_t length = 0;
    if (*unit == u'{') {
        while (name[length] != 0 && unit[1 + length] == name[length]) length++;
        // The closing "}" must follow directly: "{APP_DIR}" has length 7 and moves the cursor 9
        // units.
        if (name[length] == 0 && unit[1 + length] == u'}') {
            *cursor = unit + length + 2;
            return {TEMPLATE_NAME, unit + 1, length, TEMPLATE_APP_DIR};
        }
    }
    *cursor = unit + 1;
    return {TEMPLATE_LITERAL, unit, 1, TEMPLATE_UNKNOWN};
}
