/*
 * Ties the folder options of a command to the fields of one FolderOptions, which CLI11 fills while
 * it parses. It keeps references to those fields, so the struct must stay in place until parsing
 * is over. An option that is not given leaves its field alone, so the defaults are what the struct
 * held before: the thread count comes from the constructor here.
 */
#include "folder_options.h"

#include <thread>

#include "option_checks.h"

namespace quorlin {

FolderOptions::FolderOptions() {
    // hardware_concurrency may return 0 when the count cannot be told; one thread is used then.
    unsigned cores = std::thread::hardware_concurrency();
    pack.threads = cores > 0 ? (int)cores : 1;
}

void addFolderOptions(CLI::App& command, FolderOptions& options, const std::string& outputHelp, bool required) {
    command.add_option("APP_DIR", options.folder, "the application folder")->required(required);
    command.add_option("-m,--main", options.mainProgram,
                       "the main program, relative to APP_DIR (case ignored, as Windows does); it is the first "
                       "entry, the other files follow folder by folder, each folder's files before its subfolders, "
                       "in name order")
        ->type_name("RELPATH")
        ->required(required);
    command.add_option("-o,--output", options.output, outputHelp)->required(required)->type_name("FILE");
    // Both ends of the range are allowed: 1 and 22 pass, 0 and 23 are refused while parsing.
    command.add_option("--level", options.pack.level, "zstd compression level, 1 to 22 (default 19)")
        ->check(wholeNumber)
        ->check(CLI::Range(1, 22))
        ->type_name("N");
    command.add_option("--threads", options.pack.threads,
                       "compression worker threads, 1 to 256 (default: one per core); the output is the same "
                       "whatever the number")
        ->check(wholeNumber)
        ->check(CLI::Range(1, 256))
        ->type_name("N");
    // With one value expected, CLI11's default policy would refuse a second --exclude; TakeAll
    // keeps them all, so the help's example gives two patterns.
    command.add_option("--exclude", options.exclude,
                       "leave out the files whose path below APP_DIR matches PATTERN (repeatable): '/' between "
                       "folders, '*' and '?' within a name, '**' across folders, matched ignoring case; "
                       "e.g. --exclude '*.pdb' --exclude 'logs/**'")
        ->type_name("PATTERN")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    // This wins over --progress: Packing::run tests quiet first.
    command.add_flag("-q,--quiet", options.quiet, "no progress and no summary line on standard error");
    command.add_flag("--progress", options.progress,
                     "progress even when standard error is not a terminal: a plain line every few seconds, for a "
                     "CI log");
    command.add_option("--depfile", options.depfile,
                       "also write FILE, a Makefile rule naming every input read (each file packed, the folders, "
                       "the launcher, the icon), for a build tool's DEPFILE, as GNU make and Ninja read it; a name "
                       "they cannot both read as one file name (with ';', '|', '=', '*', quotes...) is refused. FILE "
                       "may not be an input, the output, a folder, a device or a pipe")
        ->type_name("FILE");
    // Without --depfile this has no effect, since depfileRule returns before it looks at the
    // target.
    command.add_option("--depfile-target", options.depfileTarget,
                       "the rule's target as the build tool names the output (Ninja: relative to its build folder), "
                       "written as given; the inputs stay absolute (default: the output's absolute path)")
        ->type_name("NAME");
}

}  // namespace quorlin
