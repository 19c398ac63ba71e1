/*
 * Checks option values for CLI11: an empty string accepts the value, other text refuses it and
 * says why.
 */
#include "option_checks.h"

#include "pe/version_resource.h"
#include "text/pack_error.h"

namespace quorlin {

const CLI::Validator wholeNumber = CLI::Validator(
    [](std::string& value) {
        // Emptiness is tested apart because the search finds no wrong character in "" either;
        // "12a" fails at its third character.
        bool digits = !value.empty() && value.find_first_not_of("0123456789") == std::string::npos;
        return digits ? std::string() : "Value " + value + " is not a number";
    },
    "", "NUMBER");

const CLI::Validator notEmpty = CLI::Validator(
    [](std::string& value) { return value.empty() ? std::string("needs a value that is not empty") : std::string(); },
    "", "NOT_EMPTY");

const CLI::Validator fileVersion = CLI::Validator(
    [](std::string& value) {
        // Only whether parseVersion throws counts here; its result is dropped.
        try {
            parseVersion(value);
            return std::string();
        } catch (const PackError& error) {
            return std::string(error.what());
        }
    },
    "", "VERSION");

}  // namespace quorlin
