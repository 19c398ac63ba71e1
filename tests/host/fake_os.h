// A stand-in for the operating-system seam in host unit tests: folders,
// environment, clock and an in-memory file system that the test sets up and
// inspects, with a log of every create and open call.
#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "../../os/os.h"

namespace fake {

struct System {
    std::map<std::u16string, std::u16string> environment;
    std::u16string tempPath = u"C:\\Users\\user1\\AppData\\Local\\Temp\\";
    std::u16string modulePath = u"D:\\Tools\\Setup.EXE";
    std::u16string profile = u"C:\\Users\\user1";
    std::u16string localAppData = u"C:\\Users\\user1\\AppData\\Local";
    int32_t folderResult = 0;
    uint32_t processId = 812;
    int64_t fileTime = 133485408000000000LL;  // 2024-01-01 00:00:00 UTC
    std::map<std::u16string, std::string> files;
    std::set<std::u16string> directories = {u"C:", u"D:"};
    std::set<std::u16string> lockedFiles;  // cannot be created or replaced (a file in use)
    std::set<std::u16string> links;        // links or other reparse points, to files or folders
    std::map<std::u16string, OsFolderOwner> folderOwners;  // who may change a folder; the user's own when not named
    std::map<std::u16string, std::u16string> shortPaths;  // short forms of existing paths
    uint64_t writeLimit = UINT64_MAX;      // bytes the "disk" takes before it is full
    std::map<uint16_t, std::string> resources;  // RT_RCDATA by identifier
    // The resources laid out as a Linux launcher carries them, made again
    // only when they change, so that earlier views of it stay valid.
    std::map<uint16_t, std::string> imageMadeFrom;
    std::string image;
    std::vector<std::string> log;          // "mkdir PATH -> CODE", "open PATH", "map PATH", "replace A -> B"
};

System& system();
void reset();
std::string narrow(const std::u16string& text);

}  // namespace fake
