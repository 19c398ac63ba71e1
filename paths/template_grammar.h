// The grammar of unpack-directory templates, for the launcher that expands
// them and the packer that checks them: UTF-16 text in which "{NAME}" stands
// for a value. A "{" starts a name afresh (so "{a{TEMP}" names TEMP and drops
// "a"), a "}" outside a name is literal text, and a name never closed is
// dropped. Names are matched ignoring ASCII case.
//
// A fixed argument has a grammar of its own: only "{APP_DIR}", spelt exactly
// so, names a value; every other unit, "{" and "}" included, is literal text
// (so "{APP_DIR" and "{app_dir}" stay as they are).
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
    TEMPLATE_BUILD_ID,
    TEMPLATE_VERSION,
    TEMPLATE_APP_DIR,
    TEMPLATE_UNKNOWN
};

// Who expands a variable, and when. PACKING: the packer, as it writes the
// template resource (BUILD_ID, VERSION), so a launcher never sees them. START:
// the launcher, expanding the template at each start (TEMP, PROGRAM,
// PROGRAM_BASE, PROGRAM_DIR, PID, HOME, CACHE_DIR, TIME). CHILD_ARGUMENTS:
// the launcher, as it puts the fixed arguments on the child's command line
// (APP_DIR, the unpack directory). An unknown name has no phase: nobody
// expands it.
enum TemplatePhase { TEMPLATE_PHASE_PACKING, TEMPLATE_PHASE_START, TEMPLATE_PHASE_CHILD_ARGUMENTS, TEMPLATE_PHASE_NONE };

enum TemplatePartKind { TEMPLATE_LITERAL, TEMPLATE_NAME, TEMPLATE_END };

// One unit of literal text, or one closed name (start and length within the
// template, and the variable it names). A name's "{" is at start - 1 and its
// "}" at start + length.
struct TemplatePart {
    TemplatePartKind kind;
    const char16_t* start;
    size_t length;
    TemplateVariable variable;
};

// The part at *cursor; moves *cursor past it. The units between the old
// *cursor and a name's "{" are the ones the grammar drops.
TemplatePart nextTemplatePart(const char16_t** cursor);
// The same for a fixed argument, by its own grammar (above).
TemplatePart nextArgumentPart(const char16_t** cursor);
TemplateVariable templateVariableNamed(const char16_t* name, size_t length);
const char16_t* templateVariableName(TemplateVariable variable);  // upper case
TemplatePhase templateVariablePhase(TemplateVariable variable);
// Variables whose value is a folder of the system or the user: a template
// begins with one of these or with an absolute path.
bool isFolderVariable(TemplateVariable variable);
