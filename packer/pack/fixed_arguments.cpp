/*
 * Checks the launcher's fixed arguments, turns them into resource bytes and reads such a resource
 * back. The stored form keeps {APP_DIR} unexpanded, so checkFixedArguments has to work out the
 * length on the command line from directoryUnits. Writing checks nothing itself: a list has to go
 * through checkFixedArguments first for the size limit to hold.
 */
#include "fixed_arguments.h"

#include "../../payload/carried_text.h"
#include "../../payload/payload_format.h"
#include "../../paths/template_grammar.h"
#include "../text/display_text.h"
#include "../text/nearest_name.h"
#include "launcher_image.h"
#include "payload_writer.h"

namespace quorlin {

void checkFixedArguments(const std::vector<std::u16string>& arguments, size_t directoryUnits) {
    size_t commandLineUnits = 0, resourceUnits = 0;
    for (const std::u16string& argument : arguments) {
        size_t expanded = argument.size();
        const char16_t* cursor = argument.c_str();
        while (cursor < argument.c_str() + argument.size()) {
            TemplatePart part = nextArgumentPart(&cursor);
            if (part.kind == TEMPLATE_END) {
                cursor++;  // a NUL unit inside the argument is text here
            } else if (part.kind == TEMPLATE_NAME) {
                // The name and its two braces give way to the folder: with directoryUnits 100,
                // "{APP_DIR}\a" counts 11 + 100 - 9 = 102 units. For a folder shorter than 9 units
                // the unsigned subtraction wraps, and the addition wraps it back.
                expanded += directoryUnits - (part.length + 2);
            } else if (*part.start == u'{') {
                size_t at = (size_t)(part.start - argument.c_str());
                size_t end = argument.find(u'}', at);
                std::string message = "the argument '" + escapeName(argument) + "' holds a '{' that does not begin "
                                      "{APP_DIR}, the only variable an argument may name";
                // Without a closing '}' there is no name to compare, so no suggestion is made.
                if (end != std::u16string::npos &&
                    nearestName(toUtf8(argument.substr(at + 1, end - at - 1)), {"APP_DIR"})) {
                    message += "; did you mean {APP_DIR}?";
                }
                throw PackError(message);
            }
        }
        // Quoting at most doubles the backslashes and escapes every quote.
        commandLineUnits += 2 * expanded + 3;
        // The resource holds the argument unexpanded with one NUL unit after it, so its size is
        // counted apart from the command line's.
        resourceUnits += argument.size() + 1;
    }
    if (commandLineUnits > FIXED_ARGUMENTS_UNITS || resourceUnits > FIXED_ARGUMENTS_UNITS) {
        throw PackError("the fixed arguments are too long: quoted, with {APP_DIR} expanded, they may take up to " +
                        std::to_string(commandLineUnits) + " units of the child's command line, and at most " +
                        std::to_string(FIXED_ARGUMENTS_UNITS) + " are theirs");
    }
}

std::string fixedArgumentsResource(const std::vector<std::u16string>& arguments) {
    std::string bytes;
    for (const std::u16string& argument : arguments) bytes += utf16leBytes(argument + u'\0');
    return bytes;
}

std::optional<std::vector<std::u16string>> carriedFixedArguments(const std::vector<ResourceView>& resources) {
    std::optional<std::string_view> resource = carriedRcdata(resources, FIXED_ARGUMENTS_RESOURCE_ID);
    if (!resource) return std::nullopt;
    std::vector<char16_t> units(FIXED_ARGUMENTS_UNITS);
    size_t count = 0;
    if (!readFixedArgumentsResource((const uint8_t*)resource->data(), resource->size(), units.data(), &count)) {
        throw PackError("the fixed arguments it carries cannot be read (of odd length, over " +
                        std::to_string(FIXED_ARGUMENTS_UNITS) + " units, or not ended by a NUL unit): the "
                        "launcher would end before it unpacks");
    }
    std::vector<std::u16string> arguments;
    std::u16string argument;
    // Each NUL unit closes one argument, so two in a row give an empty argument. Nothing is left
    // over after the loop, as a resource that does not end in a NUL unit was refused above.
    for (size_t at = 0; at < count; at++) {
        char16_t unit = units[at];
        if (unit != 0) {
            argument += unit;
            continue;
        }
        arguments.push_back(argument);
        argument.clear();
    }
    return arguments;
}

}  // namespace quorlin
