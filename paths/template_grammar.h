// The grammar of unpack-directory templates, for the launcher that expands
// them and the packer that checks them: UTF-16 text in which "{NAME}" stands
// for a value. A "{" starts a name afresh (so "{a{TEMP}" names TEMP and drops
// "a"), a "}" outside a name is literal text, and a name never closed is
// dropped. Names are matched ignoring ASCII case.
#pragma once
#include <cstddef>

enum TemplateVariable {
    TEMPLATE_TEMP,
    TEMPLATE_PROGRAM,
    TEMPLATE_PROGRAM_BASE,
    TEMPLATE_PROGRAM_DIR,
    TEMPLATE_PID,
    TEMPLATE_HOME,
    TEMPLATE_CACHE_DIR,
    TEMPLATE_TIME,
    TEMPLATE_UNKNOWN
};

enum TemplatePartKind { TEMPLATE_LITERAL, TEMPLATE_NAME, TEMPLATE_END };

// One unit of literal text, or one closed name (start and length within the
// template, and the variable it names).
struct TemplatePart {
    TemplatePartKind kind;
    const char16_t* start;
    size_t length;
    TemplateVariable variable;
};

// The part at *cursor; moves *cursor past it.
TemplatePart nextTemplatePart(const char16_t** cursor);
TemplateVariable templateVariableNamed(const char16_t* name, size_t length);
const char16_t* templateVariableName(TemplateVariable variable);  // upper case
// Variables whose value is a folder of the system or the user: a template
// begins with one of these or with an absolute path.
bool isFolderVariable(TemplateVariable variable);
