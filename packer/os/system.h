// The packer's calls to the operating system, one file for each system
// (system_win32.cpp, system_posix.cpp, each compiled only on its own): the
// rest of the packer is the same code on Linux and on Windows. Paths for
// messages and from UTF-8 (text/display_text.h) are defined there too, since
// Windows names are UTF-16 and Linux names are bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace quorlin {

// A file the packer writes: a Windows handle or a descriptor.
using SystemFile = intptr_t;
constexpr SystemFile NO_SYSTEM_FILE = -1;

enum class Creation { Created, NameTaken, Failed };

// Creates a new file at path, never through a link at that name (a planted
// one makes the name taken). executable: runnable by whoever may read it,
// less the user's umask; Windows has no such bit. On Failed, reason holds
// the system's words.
Creation createNewFile(const std::filesystem::path& path, bool executable, SystemFile* file, std::string* reason);
// Each returns "" or the system's reason.
std::string writeFileAt(SystemFile file, uint64_t offset, const char* data, size_t size);
std::string closeFile(SystemFile file);
std::string replaceFile(const std::filesystem::path& from, const std::filesystem::path& to);
void deleteFileQuietly(const std::filesystem::path& path);

// A whole regular file mapped for reading, or null when the system cannot
// map it (an empty file among others): the caller then reads it.
const char* mapFileForReading(const std::filesystem::path& path, size_t* size);
void unmapFile(const char* data, size_t size);

// Lets whoever may read the file run it; nothing where the system has no
// such bit (Windows).
void makeExecutable(const std::filesystem::path& path);
// Whether files written here carry the bit that lets Linux run them: a Linux
// executable written on Windows needs it set where it will run.
bool keepsExecuteBits();

// A link, or on Windows any reparse point, at the name itself.
bool isLink(const std::filesystem::path& path);
// This program's own file; argv0 where the system cannot tell.
std::filesystem::path runningProgram(const std::string& argv0);
bool standardErrorIsTerminal();

// The last component of a path found in an application folder as the UTF-16
// an entry name holds; throws PackError for a name that has no faithful
// UTF-16 form or that Windows would read as more than one component.
std::u16string entryComponentName(const std::filesystem::path& path);
// An absolute path as UTF-8 text for a build tool's dependency file.
std::string pathTextForBuildTools(const std::filesystem::path& path);

}  // namespace quorlin
