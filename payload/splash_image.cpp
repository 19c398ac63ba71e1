/*
 * Checks a splash resource's header against its length and returns a view into the same bytes,
 * copying no pixels.
 */
#include "splash_image.h"

#include "little_endian.h"

bool readSplashResource(const uint8_t* bytes, uint64_t length, SplashImage* image) {
    *image = {};
    if (length < SPLASH_HEADER_SIZE) return false;
    uint32_t width = (uint32_t)loadLittleEndian(bytes, 4), height = (uint32_t)loadLittleEndian(bytes + 4, 4);
    if (width == 0 || height == 0 || width > SPLASH_MAX_SIDE || height > SPLASH_MAX_SIDE) return false;
    // 2 by 3 pixels need exactly 8 + 24 = 32 bytes.
    if (length != SPLASH_HEADER_SIZE + 4ull * width * height) return false;
    *image = {width, height, bytes + SPLASH_HEADER_SIZE};
    return true;
}
