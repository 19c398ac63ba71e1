// Path templates against the sample environment: profile C:\Users\user1,
// local application data below it, a temporary path with its trailing
// backslash, launcher D:\Tools\Setup.EXE, process 812, 2024-01-01 00:00 UTC.
#include <gtest/gtest.h>

#include "../../paths/path_template.h"
#include "../../paths/template_grammar.h"
#include "../../paths/wide_string.h"
#include "../fake_os/fake_os.h"

namespace {

class PathTemplate : public testing::Test {
protected:
    void SetUp() override { fake::reset(); }
    // The output, "<false>" when the expansion fails, "<unfit>" when a
    // value does not fit (or the process-id marker holds no number), or
    // "<refused VARIABLE>" when a folder variable has no absolute value.
    std::u16string expand(const std::u16string& pathTemplate, uint64_t capacity = WIDE_PATH_CAPACITY) {
        static WidePath output;
        const char* variable = nullptr;
        switch (expandPathTemplate(output, pathTemplate.c_str(), capacity, &variable, &rootLength)) {
        case ExpansionResult::DONE: return std::u16string(output);
        case ExpansionResult::FAILED: return u"<false>";
        case ExpansionResult::VALUE_UNFIT: return u"<unfit>";
        case ExpansionResult::FOLDER_REFUSED: {
            std::u16string refused = u"<refused ";
            for (const char* byte = variable; byte != nullptr && *byte != 0; byte++) refused += (char16_t)*byte;
            return refused + u">";
        }
        }
        return u"<?>";
    }
    size_t rootLength = 0;
};

TEST_F(PathTemplate, WorkedExamples) {
    struct Case {
        std::u16string pathTemplate, expected;
    } cases[] = {
        {u"{CACHE_DIR}\\Quorlin", u"C:\\Users\\user1\\AppData\\Local\\Quorlin"},
        {u"{HOME}", u"C:\\Users\\user1"},
        {u"{TEMP}", u"C:\\Users\\user1\\AppData\\Local\\Temp"},
        {u"{TEMP}\\work", u"C:\\Users\\user1\\AppData\\Local\\Temp\\work"},
        {u"{PROGRAM}", u"D:\\Tools\\Setup.EXE"},
        {u"{PROGRAM_BASE}.log", u"D:\\Tools\\Setup.log"},
        {u"{PROGRAM_DIR}\\cache", u"D:\\Tools\\cache"},
        {u"ab{c{HOME}d", u"abC:\\Users\\user1d"},
        {u"x{HOME", u"x"},
        {u"{HOMEDIR}", u"<false>"},
        {u"{}", u"<false>"},
        {u"", u""},
        {u"{home}", u"C:\\Users\\user1"},
        {u"{Cache_Dir}", u"C:\\Users\\user1\\AppData\\Local"},
        {u"a{x{HOME}b", u"aC:\\Users\\user1b"},
        {u"a}b", u"a}b"},  // a stray closing brace stays literal text
    };
    for (const Case& c : cases) {
        fake::reset();
        EXPECT_EQ(expand(c.pathTemplate), c.expected) << fake::narrow(c.pathTemplate);
    }
}

// Every variable of the grammar, the phase that expands it and whether a
// template may begin with it; names match ignoring ASCII case. A start
// expands its own phase's variables only: the packer's and the fixed
// arguments' fail there as an unknown name does.
TEST_F(PathTemplate, EveryVariableWithThePhaseThatExpandsIt) {
    struct Case {
        std::u16string name;
        TemplateVariable variable;
        TemplatePhase phase;
        bool folder;
    } cases[] = {
        {u"TEMP", TEMPLATE_TEMP, TEMPLATE_PHASE_START, true},
        {u"program", TEMPLATE_PROGRAM, TEMPLATE_PHASE_START, false},
        {u"Program_Base", TEMPLATE_PROGRAM_BASE, TEMPLATE_PHASE_START, false},
        {u"PROGRAM_DIR", TEMPLATE_PROGRAM_DIR, TEMPLATE_PHASE_START, true},
        {u"PID", TEMPLATE_PID, TEMPLATE_PHASE_START, false},
        {u"HOME", TEMPLATE_HOME, TEMPLATE_PHASE_START, true},
        {u"cache_dir", TEMPLATE_CACHE_DIR, TEMPLATE_PHASE_START, true},
        {u"TIME", TEMPLATE_TIME, TEMPLATE_PHASE_START, false},
        {u"BUILD_ID", TEMPLATE_BUILD_ID, TEMPLATE_PHASE_PACKING, false},
        {u"version", TEMPLATE_VERSION, TEMPLATE_PHASE_PACKING, false},
        {u"App_Dir", TEMPLATE_APP_DIR, TEMPLATE_PHASE_CHILD_ARGUMENTS, false},
        {u"APPDIR", TEMPLATE_UNKNOWN, TEMPLATE_PHASE_NONE, false},
        {u"BUILD_ID ", TEMPLATE_UNKNOWN, TEMPLATE_PHASE_NONE, false},
        {u"", TEMPLATE_UNKNOWN, TEMPLATE_PHASE_NONE, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fake::narrow(c.name));
        TemplateVariable variable = templateVariableNamed(c.name.data(), c.name.size());
        EXPECT_EQ(variable, c.variable);
        EXPECT_EQ(templateVariablePhase(variable), c.phase);
        EXPECT_EQ(isFolderVariable(variable), c.folder);
        std::u16string upper = c.name;
        for (char16_t& unit : upper) unit = unit >= u'a' && unit <= u'z' ? (char16_t)(unit - 32) : unit;
        if (variable != TEMPLATE_UNKNOWN) EXPECT_EQ(std::u16string(templateVariableName(variable)), upper);
        fake::reset();
        bool expands = expand(u"{" + c.name + u"}") != u"<false>";
        EXPECT_EQ(expands, c.phase == TEMPLATE_PHASE_START);
    }
}

// A fixed argument's grammar: only {APP_DIR}, spelt exactly so, names a
// value; every other unit is text (shown here with names in brackets).
TEST(ArgumentGrammar, OnlyAppDirSpeltExactlyIsAVariable) {
    struct Case {
        std::u16string argument, parts;
    } cases[] = {
        {u"{APP_DIR}\\app\\main.js", u"[APP_DIR]\\app\\main.js"},
        {u"--root={APP_DIR};{APP_DIR}", u"--root=[APP_DIR];[APP_DIR]"},
        {u"{app_dir}", u"{app_dir}"},
        {u"{APP_DIR", u"{APP_DIR"},
        {u"{{APP_DIR}}", u"{[APP_DIR]}"},
        {u"{CACHE_DIR}", u"{CACHE_DIR}"},
        {u"{APP_DIR }", u"{APP_DIR }"},
        {u"", u""},
    };
    for (const Case& c : cases) {
        std::u16string parts;
        for (const char16_t* cursor = c.argument.c_str();;) {
            TemplatePart part = nextArgumentPart(&cursor);
            if (part.kind == TEMPLATE_END) break;
            if (part.kind == TEMPLATE_LITERAL) parts += *part.start;
            else parts += u"[" + std::u16string(templateVariableName(part.variable)) + u"]";
        }
        EXPECT_EQ(parts, c.parts) << fake::narrow(c.argument);
    }
}

TEST_F(PathTemplate, TimeIsFixedOnFirstUseAndSharedWithChildren) {
    EXPECT_EQ(expand(u"{pid}-{Time}"), u"812-133485408000000000");
    EXPECT_EQ(fake::system().environment[u"BELVAK_ONEFILE_START"], u"133485408000000000");
    fake::system().fileTime += 1000;
    EXPECT_EQ(expand(u"{TIME}{TIME}"), u"133485408000000000133485408000000000");
    fake::system().environment[u"BELVAK_ONEFILE_START"] = u"not a number";
    EXPECT_EQ(expand(u"{TIME}"), u"not a number");
}

TEST_F(PathTemplate, ProcessIdComesFromTheParentMarker) {
    fake::system().environment[u"BELVAK_ONEFILE_PARENT"] = u"0042";
    EXPECT_EQ(expand(u"{PID}"), u"0042");
    fake::system().environment[u"BELVAK_ONEFILE_PARENT"] = u"904";
    EXPECT_EQ(expand(u"{PID}"), u"904");
    fake::system().environment[u"BELVAK_ONEFILE_PARENT"] = u"";
    EXPECT_EQ(expand(u"{PID}"), u"812");
}

TEST_F(PathTemplate, TrailingBackslashRule) {
    fake::system().tempPath = u"C:\\Temp\\\\";
    EXPECT_EQ(expand(u"{TEMP}"), u"C:\\Temp");
    EXPECT_EQ(expand(u"{TEMP}\\"), u"C:\\Temp\\");  // a literal after it stays
    fake::system().profile = u"\\\\";
    EXPECT_EQ(expand(u"a\\\\{HOME}"), u"a");
    fake::system().modulePath = u"D:\\Tools\\";
    EXPECT_EQ(expand(u"{PROGRAM}"), u"D:\\Tools\\");  // not a directory variable
}

TEST_F(PathTemplate, ProgramBaseAndDirectory) {
    struct Case {
        std::u16string module, base, directory;
    } cases[] = {
        {u"D:\\Setup.exe", u"D:\\Setup", u"D:"},
        {u"D:\\a\\Setup.Exe", u"D:\\a\\Setup", u"D:\\a"},
        {u"D:\\a\\Setup.exe.bak", u"D:\\a\\Setup.exe.bak", u"D:\\a"},
        {u"D:\\a\\Setup.com", u"D:\\a\\Setup.com", u"D:\\a"},
        {u".exe", u"", u".exe"},
        {u"exe", u"exe", u"exe"},
    };
    for (const Case& c : cases) {
        fake::system().modulePath = c.module;
        EXPECT_EQ(expand(u"{PROGRAM_BASE}"), c.base) << fake::narrow(c.module);
        EXPECT_EQ(expand(u"{PROGRAM_DIR}"), c.directory) << fake::narrow(c.module);
    }
}

TEST_F(PathTemplate, PlatformFailuresMakeTheExpansionFail) {
    fake::system().modulePath = u"";
    EXPECT_EQ(expand(u"{PROGRAM}"), u"<false>");
    EXPECT_EQ(expand(u"{PROGRAM_DIR}"), u"<false>");
    fake::reset();
    fake::system().folderResult = -2147024894;
    EXPECT_EQ(expand(u"{CACHE_DIR}\\Quorlin"), u"<refused LOCALAPPDATA>");
    EXPECT_EQ(expand(u"{TEMP}"), u"C:\\Users\\user1\\AppData\\Local\\Temp");
}

// A folder variable whose value is missing or relative would unpack below
// the current folder (or nowhere): refused, naming the environment variable
// it comes from. Only a leading folder variable is the root.
TEST_F(PathTemplate, FoldersThatAreNoAbsolutePathAreRefused) {
    struct Case {
        std::u16string profile, temp, pathTemplate, expected;
        size_t rootLength;
    } cases[] = {
        {u"", u"C:\\T", u"{HOME}\\App", u"<refused USERPROFILE>", 0},
        {u"rel", u"C:\\T", u"{HOME}\\App", u"<refused USERPROFILE>", 0},
        {u"C:rel", u"C:\\T", u"{HOME}", u"<refused USERPROFILE>", 0},
        {u"C:\\u", u"", u"{TEMP}\\App", u"<refused TMP>", 0},
        {u"C:\\u", u"tmp\\", u"{TEMP}\\App", u"<refused TMP>", 0},
        {u"C:\\u", u"C:\\T\\", u"{TEMP}\\App", u"C:\\T\\App", 4},
        {u"/home/u", u"C:\\T", u"{HOME}\\App", u"/home/u\\App", 7},
        {u"\\\\srv\\share", u"C:\\T", u"{HOME}\\App", u"\\\\srv\\share\\App", 11},
        {u"C:\\u", u"C:\\T", u"D:\\Apps\\{HOME}", u"D:\\Apps\\C:\\u", 0},
        {u"C:\\u", u"C:\\T", u"{PROGRAM_DIR}\\cache", u"D:\\Tools\\cache", 8},
    };
    for (const Case& c : cases) {
        fake::reset();
        fake::system().profile = c.profile;
        fake::system().tempPath = c.temp;
        EXPECT_EQ(expand(c.pathTemplate), c.expected) << fake::narrow(c.profile + u" " + c.temp);
        if (c.expected[0] != u'<') EXPECT_EQ(rootLength, c.rootLength) << fake::narrow(c.pathTemplate);
    }
}

TEST_F(PathTemplate, LiteralThatLeavesNoRoomForTheTerminatorFails) {
    static WidePath output;
    for (char16_t& unit : output) unit = u'#';
    EXPECT_EQ(expandPathTemplate(output, u"abcd", 4), ExpansionResult::FAILED);
    EXPECT_EQ(std::u16string(output), u"abc");
    EXPECT_EQ(output[4], u'#');  // nothing at or beyond the capacity
    EXPECT_EQ(expand(u"abc", 4), u"abc");
}

TEST_F(PathTemplate, NamesLongerThanTheNameBufferAreRefused) {
    std::u16string longName = u"{" + std::u16string(5000, u'H') + u"}";
    EXPECT_EQ(expand(longName), u"<false>");
    EXPECT_EQ(expand(u"{" + std::u16string(5000, u'H') + u"{HOME}"), u"C:\\Users\\user1");
}

TEST_F(PathTemplate, TruncatedProgramPathGoesOn) {
    fake::system().modulePath = u"D:\\Tools\\Setup.EXE";
    EXPECT_EQ(expand(u"ab{PROGRAM}", 8), u"abD:\\To");
}

// Unlike a literal, a value that does not fit, or a process-id marker that is
// no number, is no failure to report: the start ends as for any buffer that
// would overflow. Nothing is written at or beyond the capacity.
TEST_F(PathTemplate, ValuesThatDoNotFitOrBadDigitsAreUnfit) {
    struct Case {
        const char* what;
        std::u16string pathTemplate, parent;
        uint64_t capacity;
    } cases[] = {
        {"profile folder in 10 units", u"{HOME}", u"", 10},
        {"marker with a letter", u"{PID}", u"12a", WIDE_PATH_CAPACITY},
        {"marker with a letter inside", u"{PID}", u"9x4", WIDE_PATH_CAPACITY},
        {"marker with a sign", u"x{PID}", u"-1", WIDE_PATH_CAPACITY},
        {"time in 10 units", u"{TIME}", u"", 10},
        {"cache folder after a literal", u"abcdefgh{CACHE_DIR}", u"", 30},
        {"marker one unit over", u"ab{PID}", u"1234567", 9},
    };
    for (const Case& c : cases) {
        fake::reset();
        if (!c.parent.empty()) fake::system().environment[u"BELVAK_ONEFILE_PARENT"] = c.parent;
        static WidePath output;
        for (char16_t& unit : output) unit = u'#';
        EXPECT_EQ(expandPathTemplate(output, c.pathTemplate.c_str(), c.capacity), ExpansionResult::VALUE_UNFIT) << c.what;
        if (c.capacity < WIDE_PATH_CAPACITY) {
            EXPECT_EQ(output[c.capacity], u'#') << c.what;
        }
    }
    fake::reset();
    fake::system().environment[u"BELVAK_ONEFILE_PARENT"] = u"123456";
    EXPECT_EQ(expand(u"ab{PID}", 9), u"ab123456");  // the longest that fits
}

// The program's path is cut by the system, never unfit; an unknown folder
// fails as a lookup, before any value could be too long.
TEST_F(PathTemplate, UnfitIsToldApartFromFailure) {
    EXPECT_EQ(expand(u"{PROGRAM}", 5), u"D:\\T");
    fake::system().folderResult = -1;
    EXPECT_EQ(expand(u"{HOME}", 5), u"<refused USERPROFILE>");
    fake::reset();
    EXPECT_EQ(expand(u"{PROGRAM_DIR}{HOME}", 20), u"<unfit>");
}

}  // namespace
