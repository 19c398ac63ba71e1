// Helpers for the end-to-end tests under Wine: launchers made from the built
// launcher with a payload placed as RT_RCDATA 27, started as real processes
// with their own unpack directory, their output and full exit code captured.
#pragma once
#include <windows.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace harness {

struct Outcome {
    uint32_t exitCode;
    std::string out, err;  // with "\r\n" turned into "\n"
    DWORD processId;
};

// A fresh, empty folder below the system's temporary folder.
std::wstring freshFolder(const std::wstring& label);
std::string readFile(const std::wstring& path);
void writeFile(const std::wstring& path, const std::string& bytes);
bool exists(const std::wstring& path);
// Opens a file so that nobody may write it while the handle is held: a
// launcher that tried to rewrite it would fail. (Read-only attributes prove
// nothing under Wine run as root, which may write any file.)
HANDLE holdAgainstWriting(const std::wstring& path);

// A Unix symbolic link at `link` to `target` (both Windows paths), made by
// the Linux `ln`: Wine's own CreateSymbolicLinkW makes nothing. Under Wine a
// link to a file looks like a plain file, one to a folder like a reparse point.
bool makeUnixLink(const std::wstring& target, const std::wstring& link);
// Removes a link made so (Windows calls would follow it).
bool removeUnixLink(const std::wstring& link);

// The launcher built without a payload.
std::wstring launcherStub();
// The test child program's bytes.
std::string probeBytes();

// Places RT_RCDATA id (language neutral) in the executable at path, in place
// of one there, through the system's own resource update: resources as no
// packer of ours would write them. Whether the update was written.
bool updateRcdata(const std::wstring& path, uint16_t id, const std::string& data);

// A copy of the launcher at path, with the given resource as its payload (none
// when the resource is not given) and the given entry index beside it.
void makeLauncher(const std::wstring& path, const std::optional<std::string>& resource,
                  const std::optional<std::string>& entryIndex = std::nullopt);

// Starts a program with the given command line (its first argument included)
// and environment additions; "local app data" becomes the launcher's folder
// for {CACHE_DIR}, unless it is empty. Kills it after the timeout.
// With killOnceExists, the timeout counts from the moment that file exists.
Outcome run(const std::wstring& program, const std::wstring& commandLine, const std::wstring& localAppData,
        const std::map<std::wstring, std::wstring>& environment = {}, DWORD timeoutMs = 60000,
        const std::wstring& killOnceExists = L"");

std::wstring quoteForCommandLine(const std::wstring& argument);
std::string utf8(const std::wstring& text);
std::wstring wide(const std::string& text);

// "key=value" lines of the probe's output.
std::map<std::string, std::string> probeReport(const std::string& out);

}  // namespace harness
