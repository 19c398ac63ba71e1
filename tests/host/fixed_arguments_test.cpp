// The packer's side of fixed arguments and of the executable's kind: what
// build refuses, what it writes and reads back from a real executable (the
// fixture in QUORLIN_PE_FIXTURE), and the main program's subsystem.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "../../packer/pack/fixed_arguments.h"
#include "../../packer/pack/launcher_image.h"
#include "../../packer/pe/main_program.h"
#include "../../packer/pack/payload_writer.h"
#include "../../packer/pe/pe_header.h"
#include "test_support.h"

using namespace quorlin;

namespace {

TEST(FixedArguments, WhatBuildRefuses) {
    struct Case {
        const char* what;
        std::vector<std::u16string> arguments;
        // Length of the directory that will stand in for {APP_DIR}. In the last row, 400 copies of
        // the 9-unit variable are only 3,600 units as written but 400 x 4,095 = 1,638,000 once
        // replaced, so the check has to count the expanded length.
        size_t directoryUnits;
        bool accepted;
    } cases[] = {
        {"none", {}, 259, true},
        {"the variable, text and empty arguments", {u"{APP_DIR}\\app\\main.js", u"", u"--flag=x y"}, 259, true},
        {"the variable twice", {u"{APP_DIR};{APP_DIR}\\lib"}, 259, true},
        {"another variable", {u"{CACHE_DIR}\\x"}, 259, false},
        {"the variable in other case", {u"{app_dir}\\x"}, 259, false},
        {"a brace alone", {u"a{b"}, 259, false},
        {"an unfinished variable", {u"{APP_DIR"}, 259, false},
        {"a closing brace alone is text", {u"}{APP_DIR}"}, 259, true},
        {"half the command line, quoted at worst", {std::u16string(8190, u'a')}, 259, true},
        {"more than half", {std::u16string(8191, u'a')}, 259, false},
        {"long only once the directory is in", std::vector<std::u16string>(400, u"{APP_DIR}"), 4095, false},
    };
    for (const Case& c : cases) {
        if (c.accepted) {
            EXPECT_NO_THROW(checkFixedArguments(c.arguments, c.directoryUnits)) << c.what;
        } else {
            // Only a PackError passes; an exception of another type fails the row. The label tells
            // which row it was, as they all share this line.
            EXPECT_THROW(checkFixedArguments(c.arguments, c.directoryUnits), PackError) << c.what;
        }
    }
}

using testsupport::peFixture;

TEST(FixedArguments, WrittenAndReadBackFromAnExecutable) {
    std::string stub = peFixture();
    if (stub.empty()) GTEST_SKIP() << "QUORLIN_PE_FIXTURE is not set";
    LauncherContent content;
    content.payload = "QZY";
    // Each argument guards against a different loss: the variable has to be stored unexpanded, the
    // empty one has to stay an element of its own, and the last one has a non-ASCII letter, quotes
    // and a closing backslash, which naive joining and splitting would spoil.
    content.fixedArguments = {u"{APP_DIR}\\app\\main.js", u"", u"caf\u00e9 \"quoted\"\\"};
    std::string packed = buildLauncherImage(stub, content).bytes;
    EXPECT_EQ(carriedFixedArguments(carriedResources(packed)), content.fixedArguments);

    // Packed again without them (the packed file as the stub): none are left.
    content.fixedArguments.clear();
    // No fixed arguments reads back as nullopt, not as an empty list. If building kept what the
    // stub already carried, the three old arguments would show up here.
    EXPECT_EQ(carriedFixedArguments(carriedResources(buildLauncherImage(packed, content).bytes)), std::nullopt);
    EXPECT_EQ(carriedFixedArguments(carriedResources(stub)), std::nullopt);
    EXPECT_EQ(carriedFixedArguments(carriedResources("QZY payload file")), std::nullopt);
}

TEST(Kind, TheMainProgramsSubsystem) {
    std::string program = peFixture();
    if (program.empty()) GTEST_SKIP() << "QUORLIN_PE_FIXTURE is not set";
    EXPECT_EQ(programSubsystem(program), SUBSYSTEM_WINDOWS_CONSOLE);
    setPeSubsystem(program, SUBSYSTEM_WINDOWS_GUI);
    EXPECT_EQ(programSubsystem(program), SUBSYSTEM_WINDOWS_GUI);
    EXPECT_EQ(programSubsystem(program.substr(0, 0x80)), 0) << "a head cut before the optional header";
    // These 102 bytes reach past the field at 0x3C, whose zero points back to offset 0, where MZ
    // stands instead of the signature.
    EXPECT_EQ(programSubsystem("MZ" + std::string(100, '\0')), 0) << "no PE signature where the DOS header points";
    EXPECT_EQ(programSubsystem("#!/bin/sh\n"), 0);
}

}  // namespace
