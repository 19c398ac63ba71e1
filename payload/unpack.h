// File unpacking: makes every payload entry present below the unpack
// directory, rewriting a file only when its CRC-32 on disk differs from the
// stored one, and creating containing directories through a per-run cache.
#pragma once
#include <cstdint>

#include "../paths/wide_string.h"

constexpr size_t CHILD_PROGRAM_PATH_CAPACITY = 1024;
constexpr int32_t DIRECTORY_CACHE_CAPACITY = 1024;

// Directories known to be present in this run; the first element is always
// the user's profile folder. Elements are heap copies, never freed.
struct DirectoryCache {
    char16_t* entries[DIRECTORY_CACHE_CAPACITY];
    int32_t count;
};

extern WidePath unpackDirectory;
extern char16_t childProgramPath[CHILD_PROGRAM_PATH_CAPACITY];
extern DirectoryCache directoryCache;

void unpackPayload();
uint32_t fileCrc32(const char16_t* path);  // 0: no usable file; a CRC-32 of 0 reads as 1
void createContainingDirectories(const char16_t* path);
bool createDirectoryCached(const char16_t* directory);
bool isContainedName(const char16_t* name);
