// What build decides of the executable beside the payload: the launcher it
// copies for the target, the kind of program (console or windowed), and the
// rights Windows asks the user for when it starts; with the notes a user
// needs about each.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "folder_packing.h"  // Target
#include "pack/launcher_image.h"
#include "pack/output_file.h"
#include "pe/manifest.h"

namespace quorlin {

// --stub, else $QUORLIN_STUB ($QUORLIN_LINUX_STUB for Linux), else the
// launcher beside quorlin-pack (self), else the one built with it. Throws
// PackError when there is none.
std::filesystem::path findStub(const std::string& stub, const std::string& self, Target target);

// The launcher's bytes, checked, before the long compression, so that a
// wrong stub fails at once; the output may not be it (it joins inputs),
// nor any other input. For Linux, notes that --icon (iconGiven) and the
// version fields (versionWanted) have no effect, unless quiet.
std::string loadStub(const std::filesystem::path& stubPath, const std::filesystem::path& output, Target target,
                     std::vector<NamedInput>& inputs, bool quiet, bool iconGiven, bool versionWanted);

// Notes that the stub already carried a payload, which is replaced, and
// that a signed stub's signature does not survive.
void noteStub(const std::filesystem::path& stubPath, const std::string& stub, bool replacedPayload);

// The main program's kind, unless the build forces one: a console program
// packed as a windowed one would lose its console and its caller's wait.
bool isConsoleKind(bool console, bool windowed, const std::string& mainHead);

// "a Linux", "a console" or "a windowed", for the summary.
const char* kindName(const LauncherContent& content, Target target);

// The name of the manifest Windows reads for a program that carries none of
// its own: the program's name and ".manifest", in its folder.
bool isManifestBeside(const std::u16string& name, const std::u16string& mainName);

// What only a Windows executable can do: ask for rights when it starts (a
// Linux one runs with those of whoever starts it), and show a splash image.
void refuseWindowsOnlyOptions(Target target, const std::string& executionLevel, const std::string& splash);

// The level the executable asks for: given (--execution-level), else the
// main program's own (from the manifest beside it when it carries none).
ExecutionLevel executionLevel(const std::string& given, bool quiet, std::string_view mainImage,
                              const std::u16string& mainName, const std::optional<std::string>& manifestBeside);

}  // namespace quorlin
