#include "fixed_argument_option.h"

namespace quorlin {

CLI::Option* addFixedArgumentOption(CLI::App& command, FixedArguments& arguments, CommandContext& context,
                                    const std::string& help) {
    CLI::Option* option = command.add_option_function<std::string>(
        "--arg",
        // CLI11's value is "true" for every form without one: the word read tells.
        [&arguments, &context](const std::string&) {
            const std::string& word = context.given[context.unread.size()];
            size_t equals = word.find('=');
            if (equals != std::string::npos) {
                arguments.values.push_back(word.substr(equals + 1));
            } else if (context.unread.empty()) {
                throw CLI::ArgumentMismatch::TypedAtLeast("--arg", 1, "VALUE");
            } else {
                arguments.values.push_back(context.unread.back());
                context.unread.pop_back();
            }
            arguments.given = true;
        },
        help);
    // Run as each --arg is read, while the next word is still unread; a
    // list, like --exclude, for the project file's key.
    return option->expected(0)
        ->trigger_on_parse()
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->type_name("VALUE");
}

}  // namespace quorlin
