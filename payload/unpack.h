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
// The reuse rule: a file is kept only when it exists, has the entry's size
// (all 64 bits) and a CRC-32 equal to the stored one, both read as stored
// values are (a CRC-32 of 0 counts as 1). A missing file, or one of another
// size, is written; the size is compared before any byte is read.
uint32_t crcAsStored(uint32_t crc);
bool isFileIntact(const char16_t* path, uint64_t size, uint32_t storedCrc);
void createContainingDirectories(const char16_t* path);
bool createDirectoryCached(const char16_t* directory);
