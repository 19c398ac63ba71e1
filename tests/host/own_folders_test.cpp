// The unpack directory's folders from the template's root down: made where
// missing, then each judged on its handle. The root may be the system's
// (the shared temporary folder); every folder below it must be the user's.
#include <gtest/gtest.h>

#include "../../payload/own_folders.h"
#include "../fake_os/fake_os.h"

namespace {

// Drives makeOwnFolders against the fake system, whose folders, files and owners live in memory.
// The first test walks a table: each case sets up the fake afresh, makes one call, and compares
// the result, the folder named on a refusal and, on success, that the build folder now exists. The
// second test looks at what is left behind after a refusal. The fake is shared by all cases, so
// each one has to begin with fake::reset().
const std::u16string TEMP = u"C:\\Temp";
const std::u16string BUILD = TEMP + u"\\App\\0123456789abcdef";

struct Case {
    const char* what;
    // A folder not listed here passes as the user's own: the first case lists none and ends in
    // OWN_FOLDERS_DONE.
    std::map<std::u16string, OsFolderOwner> owners;
    std::vector<std::u16string> existing;  // folders there before the start
    std::u16string directory;
    // How many characters of the directory the root takes: 7 for C:\Temp. With 0, the first folder
    // of the path is judged by the root's milder rule, so a system's folder passes there.
    size_t rootLength;
    OwnFoldersResult expected;
    std::u16string refused;  // the folder the message names
};

TEST(OwnFolders, EveryFolderBelowTheRootIsTheUsersOwn) {
    const Case cases[] = {
        {"all made by this start", {}, {}, BUILD, TEMP.size(), OWN_FOLDERS_DONE, u""},
        {"a sticky system root, the rest made here", {{TEMP, OS_FOLDER_SYSTEMS}}, {TEMP}, BUILD, TEMP.size(),
         OWN_FOLDERS_DONE, u""},
        {"another user made the application's folder first",
         {{TEMP, OS_FOLDER_SYSTEMS}, {TEMP + u"\\App", OS_FOLDER_OTHERS}}, {TEMP, TEMP + u"\\App", BUILD}, BUILD,
         TEMP.size(), OWN_FOLDERS_NOT_OWN, TEMP + u"\\App"},
        {"another user made the build folder first", {{BUILD, OS_FOLDER_OTHERS}}, {TEMP, TEMP + u"\\App", BUILD},
         BUILD, TEMP.size(), OWN_FOLDERS_NOT_OWN, BUILD},
        {"the system's folder below the root", {{TEMP + u"\\App", OS_FOLDER_SYSTEMS}}, {TEMP, TEMP + u"\\App"},
         BUILD, TEMP.size(), OWN_FOLDERS_NOT_OWN, TEMP + u"\\App"},
        {"a root others may change", {{TEMP, OS_FOLDER_OTHERS}}, {TEMP}, BUILD, TEMP.size(), OWN_FOLDERS_NOT_OWN,
         TEMP},
        {"an absolute template: its first folder is the root", {{TEMP, OS_FOLDER_SYSTEMS}}, {TEMP}, BUILD, 0,
         OWN_FOLDERS_DONE, u""},
        {"an absolute template below another user's folder", {{TEMP, OS_FOLDER_OTHERS}}, {TEMP}, BUILD, 0,
         OWN_FOLDERS_NOT_OWN, TEMP},
        {"a file where a folder belongs", {}, {TEMP}, BUILD, TEMP.size(), OWN_FOLDERS_UNMADE, TEMP + u"\\App"},
    };
    for (const Case& c : cases) {
        fake::reset();
        fake::System& s = fake::system();
        s.folderOwners = c.owners;
        for (const std::u16string& folder : c.existing) s.directories.insert(folder);
        // The table has no column for files, so the one case that needs a file gets it here, at
        // the path the case expects to be named.
        if (c.expected == OWN_FOLDERS_UNMADE) s.files[TEMP + u"\\App"] = fake::file("a file");
        WidePath refused;
        OsError error = OS_ERROR_NONE;
        EXPECT_EQ(makeOwnFolders(c.directory.c_str(), c.rootLength, refused, &error), c.expected) << c.what;
        if (c.expected != OWN_FOLDERS_DONE) EXPECT_EQ(std::u16string(refused), c.refused) << c.what;
        if (c.expected == OWN_FOLDERS_DONE) EXPECT_EQ(s.directories.count(BUILD), 1u) << c.what;
    }
}

// Nothing is made below a folder that is not the user's own.
TEST(OwnFolders, NothingIsMadeBelowARefusedFolder) {
    fake::reset();
    fake::System& s = fake::system();
    s.directories.insert(TEMP);
    s.directories.insert(TEMP + u"\\App");
    s.folderOwners[TEMP + u"\\App"] = OS_FOLDER_OTHERS;
    WidePath refused;
    OsError error = OS_ERROR_NONE;
    EXPECT_EQ(makeOwnFolders(BUILD.c_str(), TEMP.size(), refused, &error), OWN_FOLDERS_NOT_OWN);
    // The result alone would not tell whether the build folder was made before its parent was
    // judged; its absence does.
    EXPECT_EQ(s.directories.count(BUILD), 0u);
}

}  // namespace
