// The splash image as the launcher carries it: RT_RCDATA 33 (layout in
// payload/splash_image.h), a bitmap made ready here so that the launcher
// decodes nothing.
#pragma once
#include <string>
#include <string_view>

namespace quorlin {

// The resource's bytes for an image file's bytes: a PNG (any colour type and
// depth libpng reads; transparency kept) or an uncompressed BMP of 24 or 32
// bits per pixel (a 32-bit one whose alpha bytes are all 0 is opaque).
// Throws PackError, in words for the user, for anything else, for a damaged
// image, and for one over 2048 pixels on a side.
std::string splashResource(std::string_view image);

}  // namespace quorlin
