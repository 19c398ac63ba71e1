// The splash image as the launcher carries it (RT_RCDATA 33): a bitmap the
// packer made ready, so that the launcher decodes nothing. Little-endian:
//   u32 width, u32 height (each 1 to SPLASH_MAX_SIDE), then width * height
//   pixels, top row first, each 4 bytes B, G, R, A with the colour already
//   multiplied by its alpha (what a layered window takes as it is).
// Read one way by the launcher and the packer.
#pragma once
#include <cstdint>

constexpr uint32_t SPLASH_HEADER_SIZE = 8;
// 2048 by 2048 is larger than the splash of any application needs, and keeps
// the resource (stored as it is shown, uncompressed) at 16 MiB at most.
constexpr uint32_t SPLASH_MAX_SIDE = 2048;

struct SplashImage {
    uint32_t width, height;
    const uint8_t* pixels;  // within the resource's bytes
};

// False, with a zero image, for a length below the header, a side of 0 or
// over SPLASH_MAX_SIDE, or a length other than the header and its pixels.
bool readSplashResource(const uint8_t* bytes, uint64_t length, SplashImage* image);
