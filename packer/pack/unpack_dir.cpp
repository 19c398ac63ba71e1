/*
 * Checks the application name and the unpack-directory template at packing time, encodes the
 * template as resource bytes, and reads and measures one that an executable already carries. A new
 * template is judged in two steps: templateRoot settles its start, then checkUnpackTemplate walks
 * the remaining folders and adds up the longest expansion. That sum is the directoryUnits
 * checkMainProgramFits takes, so the template must be checked before the main program. Nothing is
 * kept between calls, and a refusal is a PackError worded for the user.
 */
#include "unpack_dir.h"

#include "../../payload/child_path.h"
#include "../../payload/entry_name.h"
#include "../../payload/carried_text.h"
#include "../../payload/payload_format.h"
#include "../../paths/ascii_text.h"
#include "../../paths/template_grammar.h"
#include "../pe/pe_resources.h"
#include "../text/display_text.h"
#include "../text/nearest_name.h"
#include "build_identity.h"
#include "launcher_image.h"
#include "payload_writer.h"

namespace quorlin {

static std::string inQuotes(const std::u16string& text) {
    std::string out(1, '\'');
    out += escapeName(text);
    out += '\'';
    return out;
}

// Why a folder name cannot be one, or "" when it can: each fault worded once.
// '{' is refused too: the template would read what follows as a variable.
static std::string folderNameFaultText(const std::u16string& name) {
    switch (folderNameFault(name.data(), name.size())) {
    case NAME_FAULT_EMPTY: return "is empty";
    case NAME_FAULT_TOO_LONG: return "is longer than the 255 units of a folder name";
    case NAME_FAULT_DOTS_AND_SPACES: return "is made of dots and spaces only";
    case NAME_FAULT_FORBIDDEN_UNIT: return "holds a character a folder name may not hold";
    case NAME_FAULT_TRAILING_DOT_OR_SPACE: return "ends in a space or a dot, which Windows drops";
    case NAME_FAULT_DEVICE: return "is a name Windows reserves for a device";
    case NAME_FAULT_LAUNCHER_FILE:  // an entry name's faults only
    case NAME_FAULT_DOT_COMPONENT:
    case NAME_FAULT_NONE: break;
    }
    return "";
}

std::u16string defaultApplicationName(const std::filesystem::path& output) {
    std::u16string name = output.filename().u16string();
    // Strictly more than 4 units, so an output named just ".exe" keeps its name; cutting it would
    // leave an empty one. "Tool.EXE" gives "Tool".
    if (name.size() > 4 && equalIgnoringAsciiCase(name.data() + name.size() - 4, 4, u".exe")) {
        name.resize(name.size() - 4);
    }
    return name;
}

void checkApplicationName(const std::u16string& name) {
    std::string fault = folderNameFaultText(name);
    if (!fault.empty()) throw PackError("the application name " + inQuotes(name) + " " + fault + "; give --name NAME");
}

// Each build its own folder, so that an update never runs on another
// version's files and old versions can be removed.
std::u16string defaultUnpackTemplate(const std::u16string& name) {
    // The name goes in as it stands, so it should have passed checkApplicationName first: a
    // backslash in it would add a folder level.
    return u"{CACHE_DIR}\\Quorlin\\" + name + u"\\{BUILD_ID}";
}

// The start of a template: a folder variable, a drive "X:" or a UNC
// "\\server\share". Returns the units it covers and its length at most.
struct Root {
    // The two differ for a variable: {CACHE_DIR} covers 11 units of the template but counts as 259
    // once expanded.
    size_t units, expandsTo;
};

static Root templateRoot(const std::u16string& text) {
    std::string where = "the unpack-directory template " + inQuotes(text);
    if (text.size() >= 2 && text[0] == u'{') {
        // Read as the launcher reads it: "{a{CACHE_DIR}" begins with {CACHE_DIR}.
        const char16_t* cursor = text.c_str();
        TemplatePart part = nextTemplatePart(&cursor);
        if (part.kind != TEMPLATE_NAME) throw PackError(where + " has a '{' without its '}'");
        // The cursor now stands behind the closing brace, so its distance from the start is what
        // the variable covers.
        if (isFolderVariable(part.variable)) return {(size_t)(cursor - text.c_str()), FOLDER_VARIABLE_UNITS};
        std::string unknown = toUtf8(std::u16string(part.start, part.length));
        std::string message = where + " begins with the unknown variable {" + unknown + "}";
        std::vector<std::string> folderVariables;
        // Relies on the known variables being numbered from 0 with TEMPLATE_UNKNOWN after them;
        // one numbered beyond it would not be suggested.
        for (int v = 0; v < TEMPLATE_UNKNOWN; v++) {
            TemplateVariable variable = (TemplateVariable)v;
            if (isFolderVariable(variable)) folderVariables.push_back(toUtf8(templateVariableName(variable)));
        }
        if (auto nearest = nearestName(unknown, folderVariables)) {
            message += "; did you mean {" + *nearest + "}?";
        } else {
            message += "; a template begins with {CACHE_DIR} (the user's local application data), {HOME}, {TEMP}, "
                       "{PROGRAM_DIR} or an absolute path";
        }
        throw PackError(message);
    }
    bool drive = text.size() >= 2 && text[1] == u':' &&
                 ((text[0] >= u'A' && text[0] <= u'Z') || (text[0] >= u'a' && text[0] <= u'z'));
    // Only the drive is covered; its backslash is left for checkUnpackTemplate, which expects one
    // before each folder. "C:Apps" does not match and falls through to the refusal below, since it
    // depends on the drive's current directory.
    if (drive && text.size() >= 3 && text[2] == u'\\') return {2, 2};
    if (text.size() > 2 && text[0] == u'\\' && text[1] == u'\\') {
        // Server and share are the first two components, checked like the rest.
        size_t server = text.find(u'\\', 2);
        if (server == std::u16string::npos || server == 2) throw PackError(where + " names no share after its server");
        // Covering just the first backslash leaves the second as the separator before the server's
        // name. For \\srv\apps the caller then adds 4 and 5 units to this 1, which makes the full
        // 10.
        return {1, 1};
    }
    throw PackError(where + " must begin with {CACHE_DIR}, {HOME}, {TEMP}, {PROGRAM_DIR} or an absolute path "
                    "such as C:\\Apps: a relative folder would depend on the current directory");
}

size_t checkUnpackTemplate(const std::u16string& text, const std::optional<std::string>& version) {
    std::string where = "the unpack-directory template " + inQuotes(text);
    // Variables anywhere: {PID} and {TIME} get a message of their own.
    for (const char16_t* cursor = text.c_str();;) {
        TemplatePart part = nextTemplatePart(&cursor);
        if (part.kind == TEMPLATE_END) break;
        if (part.variable == TEMPLATE_PID || part.variable == TEMPLATE_TIME) {
            throw PackError(where + " uses {" + toUtf8(std::u16string(part.start, part.length)) +
                            "}: every start would unpack into a new folder that nothing ever removes");
        }
    }
    Root root = templateRoot(text);
    // After the start: folder names, each behind one backslash, in which only
    // the packing-time variables may stand (the identity counted as its 16
    // digits).
    std::u16string rest;
    size_t at = root.units;
    // A template may end right after its start, so {CACHE_DIR} alone passes, while {CACHE_DIR}App
    // is refused.
    if (at < text.size() && text[at] != u'\\') throw PackError(where + " needs a backslash after its start");
    // At the top of each round, at stands on a backslash. A trailing one therefore yields an empty
    // component, and "C:\" or "C:\Apps\" is refused as having an empty folder name.
    while (at < text.size()) {
        size_t end = std::min(text.find(u'\\', at + 1), text.size());
        std::u16string component = text.substr(at + 1, end - at - 1);
        try {
            // The split comes before the replacement, so a version's text is judged as part of one
            // folder name and counts with its real length. Identity 0 merely fills the place of
            // the real one, which is not known yet.
            component = replacePackingVariables(component, 0, version);
        } catch (const PackError&) {
            throw PackError(where + " uses {VERSION}, but no --version is given");
        }
        // The packing-time variables are gone by now, so a brace still here belongs to another
        // variable or stands alone.
        if (component.find(u'{') != std::u16string::npos) {
            throw PackError(where + " may use a folder variable only at its start; after it, only {BUILD_ID} and "
                            "{VERSION}");
        }
        rest += u'\\' + component;
        // Tested before the general name check so that ".." gets the message about leaving its
        // folder. An empty component also has nothing but dots and spaces, and is let through to
        // be reported as empty below.
        if (component.find_first_not_of(u". ") == std::u16string::npos && !component.empty()) {
            throw PackError(where + " has the component " + inQuotes(component) + ", which leaves its folder");
        }
        std::string fault = folderNameFaultText(component);
        if (!fault.empty()) {
            throw PackError(where + " has the component " + inQuotes(component) + ", which " + fault);
        }
        at = end;
    }
    // {CACHE_DIR}\Quorlin\App\{BUILD_ID} gives 259 + 8 + 4 + 17 = 288, each folder counted with
    // its backslash.
    size_t expandsTo = root.expandsTo + rest.size();
    // The 2 units are a backslash and the shortest possible program name; checkMainProgramFits
    // repeats the test with the real name once it is known.
    if (expandsTo + 2 > CHILD_PATH_UNITS) {
        throw PackError(where + " is too long: it can expand to " + std::to_string(expandsTo) +
                        " units, leaving no room for the main program's path within " +
                        std::to_string(CHILD_PATH_UNITS));
    }
    return expandsTo;
}

void checkMainProgramFits(const std::u16string& mainName, size_t directoryUnits) {
    if (mainName.size() + 1 + directoryUnits > CHILD_PATH_UNITS) {
        throw PackError("the main program's name " + inQuotes(mainName) + " is too long: with the unpack directory (up to " +
                        std::to_string(directoryUnits) + " units) its path must stay within " +
                        std::to_string(CHILD_PATH_UNITS) + " units");
    }
}

void checkMainProgramStarts(const std::u16string& mainName, const std::u16string& pathTemplate) {
    if (pathTemplate.find(u'{') != std::u16string::npos) return;
    // With no variable to expand, this is the exact length and not an upper bound: C:\Apps and
    // tool.exe give 7 + 1 + 8 = 16.
    size_t units = pathTemplate.size() + 1 + mainName.size();
    if (units > STARTABLE_PATH_UNITS) {
        throw PackError("the main program's path " + inQuotes(pathTemplate + u"\\" + mainName) + " has " +
                        std::to_string(units) + " units: Windows starts programs from paths of at most " +
                        std::to_string(STARTABLE_PATH_UNITS) + "; shorten --unpack-dir or the main program's name");
    }
}

std::string unpackTemplateResource(const std::u16string& pathTemplate) {
    // The NUL is part of the data, since carriedUnpackTemplate refuses a resource without one. The
    // packing-time variables must already be replaced, as the text is written unchanged.
    return utf16leBytes(pathTemplate + u'\0');
}

std::optional<std::u16string> carriedUnpackTemplate(const std::vector<ResourceView>& resources) {
    std::optional<std::string_view> resource = carriedRcdata(resources, UNPACK_TEMPLATE_RESOURCE_ID);
    // An absent resource is a normal answer, unlike one that is present but unusable, which throws
    // below.
    if (!resource) return std::nullopt;
    // The reader is given no buffer size, so the buffer must have room for the longest template it
    // accepts. The result is built from a plain pointer and ends at the first NUL.
    std::vector<char16_t> text(TEMPLATE_RESOURCE_UNITS);
    if (readTemplateResource((const uint8_t*)resource->data(), resource->size(), text.data())) return text.data();
    throw PackError("the unpack-directory template it carries cannot be used (empty, of odd length, or without "
                    "its NUL within 4,096 units): the launcher would end with the expansion message");
}

// Unlike checkUnpackTemplate, this measures and does not judge the form: {PID}, {TIME} and folder
// variables may stand anywhere. {TEMP}\a{PID} gives 259 + 2 + 10 = 271.
size_t expansionUnitsAtMost(const std::u16string& text) {
    size_t units = 0;
    for (const char16_t* cursor = text.c_str();;) {
        TemplatePart part = nextTemplatePart(&cursor);
        if (part.kind == TEMPLATE_END) return units;
        // A literal part is a single unit, so plain text is counted one step at a time.
        if (part.kind == TEMPLATE_LITERAL) units++;
        else if (part.variable == TEMPLATE_PID) units += 10;
        else if (part.variable == TEMPLATE_TIME) units += 20;
        else if (templateVariablePhase(part.variable) == TEMPLATE_PHASE_START) units += FOLDER_VARIABLE_UNITS;
        else {
            throw PackError("the unpack-directory template it carries, " + inQuotes(text) + ", names the unknown "
                            "variable {" + toUtf8(std::u16string(part.start, part.length)) +
                            "}: the launcher could not expand it");
        }
    }
}

}  // namespace quorlin
