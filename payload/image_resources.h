// Where the launcher finds an item it carries in its own image, as the
// system mapped it: on Windows the loaded PE image (the items are RT_RCDATA
// resources, found through the resource directory, every address relative
// to the image's base), on Linux the executable file's bytes (the items
// after the ELF image, carried_items.h). Both are told apart by the image's
// first bytes, "MZ" for a PE image.
//
// Nothing read from the image is trusted: every table and every item found
// lies wholly within the image's bytes, or the item is not found. A
// resource directory whose offsets or sizes point past the image (a lie, or
// damage) gives no item, never a view that runs off the mapping.
#pragma once
#include <cstdint>

// The bytes of the RT_RCDATA resource `id` (language neutral, else the first
// language listed) in a loaded PE32+ image of `length` bytes (SizeOfImage),
// or null with *itemLength 0.
const uint8_t* findImageRcdata(const uint8_t* image, uint64_t length, uint16_t id, uint64_t* itemLength);

// The item `id` of the launcher's image, whichever system's layout it has,
// or null with *itemLength 0.
const uint8_t* findCarriedResource(const uint8_t* image, uint64_t length, uint16_t id, uint64_t* itemLength);
