// The main program's path as the system can start it. Process creation takes
// paths below the classic MAX_PATH of 260 units; a longer path starts by its
// short (8.3) form, which a volume may or may not keep.
#pragma once
#include <cstddef>

constexpr size_t STARTABLE_PATH_UNITS = 259;  // the longest path a process starts from
constexpr size_t SHORT_COMPONENT_UNITS = 12;  // "NAME~1.EXT" and every 8.3 name fit

// Before the file at path is written, its folders made: whether it can be
// expected to start once it exists. A path within STARTABLE_PATH_UNITS can; a
// longer one can when the short form of its folder and of its name (at most
// 12 units, where the volume keeps short names) stay within it. A volume
// whose folders show no short names although their names need them is taken
// to keep none.
bool canExpectToStart(const char16_t* path);

// The path to start the file at path by, into out (capacity units): the path
// itself, or its short form when the path is too long. False when neither
// is within STARTABLE_PATH_UNITS (a volume without short names), or out is
// too small for the path.
bool startablePath(const char16_t* path, char16_t* out, size_t capacity);
