/*
 * Settles which launcher a build copies and what the resulting executable is like: console or
 * windowed, and with what rights it starts. The path findStub returns is the one loadStub and
 * noteStub take, and the bytes loadStub returns are what noteStub inspects for a signature. The
 * functions share no state; the only thing changed for the caller is the list of inputs that
 * loadStub extends. Conditions that rule a build out are thrown as PackError, while those a user
 * can live with become notes on standard error.
 */
#include "build_launcher.h"

#include <cstdio>
#include <cstdlib>

#include "os/system.h"
#include "pack/linux_image.h"
#include "pe/main_program.h"
#include "pe/pe_header.h"
#include "pe/pe_resources.h"
#include "text/display_text.h"

namespace quorlin {

namespace fs = std::filesystem;

fs::path findStub(const std::string& stub, const std::string& self, Target target) {
    // An explicit path, like one from the environment below, is returned without checking that it
    // exists, so a wrong one shows up when loadStub reads it instead of falling through to another
    // launcher.
    if (!stub.empty()) return pathFromUtf8(stub);
    bool forLinux = target == Target::Linux;
    const char* variable = forLinux ? "QUORLIN_LINUX_STUB" : "QUORLIN_STUB";
    if (const char* fromEnvironment = getenv(variable)) return pathFromUtf8(fromEnvironment);
    const char* name = forLinux ? "quorlin-launcher-linux" : "quorlin-launcher.exe";
    fs::path folder = runningProgram(self).parent_path();
    fs::path beside = folder / name;
    // With the program at /opt/q/bin/quorlin-pack and a Linux target, this tries
    // /opt/q/bin/quorlin-launcher-linux, then /opt/q/lib/quorlin/quorlin-launcher-linux.
    if (fs::exists(beside)) return beside;
    // An installation that keeps programs and their data apart (the Debian
    // package, the Linux tarball: bin/quorlin-pack, lib/quorlin/) puts them here.
    fs::path installed = folder.parent_path() / "lib" / "quorlin" / name;
    if (fs::exists(installed)) return installed;
#ifdef QUORLIN_BUILT_STUB
    if (!forLinux && fs::exists(pathFromUtf8(QUORLIN_BUILT_STUB))) return pathFromUtf8(QUORLIN_BUILT_STUB);
#endif
#ifdef QUORLIN_BUILT_LINUX_STUB
    if (forLinux && fs::exists(pathFromUtf8(QUORLIN_BUILT_LINUX_STUB))) return pathFromUtf8(QUORLIN_BUILT_LINUX_STUB);
#endif
    throw PackError(std::string("no launcher to copy: give --stub FILE or set ") + variable + " (there is no " +
                    displayPath(beside) + ")");
}

std::string loadStub(const fs::path& stubPath, const fs::path& output, Target target, std::vector<NamedInput>& inputs,
                     bool quiet, bool iconGiven, bool versionWanted) {
    // Joins the list before the check below, which could not otherwise compare the output with the
    // launcher. The entry stays in the caller's list.
    inputs.push_back({stubPath, "the launcher"});
    checkOutputPath(output, inputs);  // at once, before the launcher is read
    std::string stub = readWholeFile(stubPath, "launcher");
    if (target == Target::Linux) {
        bool replaced = false;
        // The returned bytes and the flag are dropped here, as is the result of readResources for
        // Windows: the calls serve as checks, and the stub is returned just as it was read.
        linuxLauncherBytes(stub, &replaced);
        if (!quiet && iconGiven) fprintf(stderr, "quorlin-pack: note: --icon has no effect on a Linux executable\n");
        if (!quiet && versionWanted) {
            fprintf(stderr, "quorlin-pack: note: the version fields have no effect on a Linux executable\n");
        }
    } else {
        readResources(stub);
    }
    return stub;
}

void noteStub(const fs::path& stubPath, const std::string& stub, bool replacedPayload) {
    if (replacedPayload) {
        fprintf(stderr, "quorlin-pack: note: %s already carried a payload; it is replaced\n",
                displayPath(stubPath).c_str());
    }
    // The ELF test comes first, so a Linux launcher never reaches the signature lookup.
    if (!isElfFile(stub) && carriesSignature(stub)) {
        fprintf(stderr, "quorlin-pack: note: %s is signed; the output carries no signature and must be signed again\n",
                displayPath(stubPath).c_str());
    }
}

bool isConsoleKind(bool console, bool windowed, const std::string& mainHead) {
    // A forced console wins if both flags are set, and the header of the main program is consulted
    // only when neither is.
    return console || (!windowed && programSubsystem(mainHead) == SUBSYSTEM_WINDOWS_CONSOLE);
}

const char* kindName(const LauncherContent& content, Target target) {
    if (target == Target::Linux) return "a Linux";
    return content.console ? "a console" : "a windowed";
}

bool isManifestBeside(const std::u16string& name, const std::u16string& mainName) {
    // Both sides are folded, so for App.exe the name app.EXE.Manifest matches; App.manifest does
    // not, since the extension .exe is part of the expected name.
    return foldCase(name) == foldCase(mainName + u".manifest");
}

void refuseWindowsOnlyOptions(Target target, const std::string& executionLevel, const std::string& splash) {
    // An empty string means the option was not given, so a Linux build without these options
    // passes.
    if (target == Target::Linux && !executionLevel.empty()) {
        throw PackError("--execution-level is for Windows executables; a Linux one runs with the rights of whoever "
                        "starts it");
    }
    if (target == Target::Linux && !splash.empty()) {
        throw PackError("--splash is for Windows executables; the Linux launcher shows no window");
    }
}

// Windows refuses to start a program that asks for more rights than its
// parent has (error 740), and only the launcher, which the user starts, can
// be elevated; the child inherits its rights.
ExecutionLevel executionLevel(const std::string& given, bool quiet, std::string_view mainImage,
                              const std::u16string& mainName, const std::optional<std::string>& manifestBeside) {
    // Stays empty unless the option was given; the branches below rely on that to tell a chosen
    // level from an inherited one.
    std::optional<ExecutionLevel> level;
    // Outside the try block, so an error about the option itself reaches the caller and is not
    // mistaken for unreadable resources.
    if (!given.empty()) level = executionLevelNamed(given);
    std::string program = "the main program '" + escapeName(mainName) + "'";
    ManifestRights rights;
    try {
        std::optional<ManifestRights> carried = programRights(mainImage);
        // A manifest inside the program takes precedence, and the one beside it is read only when
        // there is none. With neither, rights keeps its default values.
        if (carried) {
            rights = *carried;
        } else if (manifestBeside) {
            rights = readManifestRights(*manifestBeside);
            program = "the main program '" + escapeName(mainName) + "' (its manifest beside it)";
        }
    } catch (const PackError& error) {
        // Unreadable resources do not stop the build. The note is needed only when no level was
        // given, because only then does the fallback to asInvoker decide the result.
        if (!level) {
            fprintf(stderr, "quorlin-pack: note: cannot read the resources of %s (%s); the executable asks for "
                            "asInvoker (--execution-level sets the level)\n", program.c_str(), error.what());
        }
        return level.value_or(ExecutionLevel::AsInvoker);
    }
    if (!rights.fault.empty()) {
        // Without a chosen level a malformed manifest ends the build, as no level can be relied on
        // from it. With one the build goes on, and the note appears even under quiet.
        if (!level) {
            throw PackError("the manifest of " + program + " is not well formed (" + rights.fault + "): Windows would "
                            "refuse to start it; correct it, or give --execution-level to pack it as it is");
        }
        fprintf(stderr, "quorlin-pack: note: the manifest of %s is not well formed (%s): Windows will refuse to start "
                        "it\n", program.c_str(), rights.fault.c_str());
    }
    if (rights.uiAccess) {
        fprintf(stderr, "quorlin-pack: note: %s asks for uiAccess, which the executable does not ask for: Windows may "
                        "refuse to start it from the launcher (error 740)\n", program.c_str());
    }
    // Quiet silences only this note, since it reports a level that was taken over and not a
    // problem. A main program asking for requireAdministrator, with no option given, gets the note
    // and the same level returned below.
    if (!level && rights.level != ExecutionLevel::AsInvoker && !quiet) {
        fprintf(stderr, "quorlin-pack: note: %s asks for %s, so the executable does too: Windows asks the user for "
                        "elevation when it starts (--execution-level sets another level)\n", program.c_str(),
                executionLevelName(rights.level));
    }
    return level.value_or(rights.level);
}

}  // namespace quorlin
