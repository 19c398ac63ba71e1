// The splash image: the packer's reading of PNG and BMP files into the
// launcher's ready bitmap (RT_RCDATA 33), and the launcher's reading of it.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstring>
#include <vector>

#include "../../packer/pack/splash_bitmap.h"
#include "../../packer/text/pack_error.h"
#include "../../payload/little_endian.h"
#include "../../payload/splash_image.h"

namespace {

// A PNG of RGBA pixels (straight alpha), written with libpng.
std::string png(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba) {
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr));
    std::string bytes(size, '\0');
    EXPECT_TRUE(png_image_write_to_memory(&image, bytes.data(), &size, 0, rgba.data(), 0, nullptr));
    bytes.resize(size);
    return bytes;
}

// A PNG of 8-bit RGBA whose image data is `rows` as given (filter bytes
// included), compressed in one IDAT chunk: more bytes than the rows need
// make the data inflate past them.
std::string pngOfRows(uint32_t width, uint32_t height, const std::string& rows) {
    auto bigEndian = [](uint32_t value) {
        return std::string{(char)(value >> 24), (char)(value >> 16), (char)(value >> 8), (char)value};
    };
    auto chunk = [&](const std::string& type, const std::string& content) {
        std::string typed = type + content;
        return bigEndian((uint32_t)content.size()) + typed + bigEndian((uint32_t)crc32(0, (const Bytef*)typed.data(), (uInt)typed.size()));
    };
    std::string header = bigEndian(width) + bigEndian(height) + std::string("\x08\x06\0\0\0", 5);
    uLongf size = compressBound(rows.size());
    std::string data(size, '\0');
    EXPECT_EQ(compress2((Bytef*)data.data(), &size, (const Bytef*)rows.data(), rows.size(), 9), Z_OK);
    data.resize(size);
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", data) + chunk("IEND", "");
}

void put(std::string& bytes, size_t at, uint32_t value, unsigned count) {
    storeLittleEndian((uint8_t*)bytes.data() + at, value, count);
}

// A BMP with a 40-byte header; rows as given (bottom row first when height
// is positive), each padded here to 4 bytes.
std::string bmp(int32_t width, int32_t height, uint16_t bits, uint32_t compression,
                const std::vector<std::vector<uint8_t>>& rows) {
    std::string pixels;
    for (const auto& row : rows) {
        pixels.append(row.begin(), row.end());
        pixels.append((4 - row.size() % 4) % 4, '\0');
    }
    std::string bytes(54, '\0');
    bytes[0] = 'B', bytes[1] = 'M';
    put(bytes, 2, (uint32_t)(54 + pixels.size()), 4);
    put(bytes, 10, 54, 4);
    put(bytes, 14, 40, 4);
    put(bytes, 18, (uint32_t)width, 4);
    put(bytes, 22, (uint32_t)height, 4);
    put(bytes, 26, 1, 2);
    put(bytes, 28, bits, 2);
    put(bytes, 30, compression, 4);
    return bytes + pixels;
}

struct Read {
    uint32_t width, height;
    std::vector<uint8_t> bgra;
};

Read splashOf(const std::string& image) {
    std::string resource = quorlin::splashResource(image);
    SplashImage read;
    EXPECT_TRUE(readSplashResource((const uint8_t*)resource.data(), resource.size(), &read));
    return {read.width, read.height, std::vector<uint8_t>(read.pixels, read.pixels + 4ull * read.width * read.height)};
}

TEST(SplashImage, PngKeepsItsTransparencyPremultiplied) {
    // Opaque, half transparent, invisible: R, G, B, A each.
    Read read = splashOf(png(3, 1, {10, 20, 30, 255, 200, 100, 50, 128, 255, 255, 255, 0}));
    EXPECT_EQ(read.width, 3u);
    EXPECT_EQ(read.height, 1u);
    // B, G, R, A, the colour multiplied by the alpha (rounded).
    std::vector<uint8_t> expected = {30, 20, 10, 255, 25, 50, 100, 128, 0, 0, 0, 0};
    EXPECT_EQ(read.bgra, expected);

    // Rows stay in order: the top one first.
    Read tall = splashOf(png(1, 2, {255, 0, 0, 255, 0, 0, 255, 255}));
    EXPECT_EQ(tall.bgra, (std::vector<uint8_t>{0, 0, 255, 255, 255, 0, 0, 255}));
}

TEST(SplashImage, BmpOfTwentyFourAndThirtyTwoBits) {
    struct Case {
        const char* what;
        std::string image;
        std::vector<uint8_t> bgra;  // top row first
    } cases[] = {
        // Bottom-up, rows of 6 bytes padded to 8: the padding is not a pixel.
        {"24 bits, bottom-up", bmp(2, 2, 24, 0, {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}}),
         {7, 8, 9, 255, 10, 11, 12, 255, 1, 2, 3, 255, 4, 5, 6, 255}},
        {"32 bits, top-down, with alpha", bmp(2, -1, 32, 0, {{200, 100, 50, 128, 9, 9, 9, 0}}),
         {100, 50, 25, 128, 0, 0, 0, 0}},
        // The fourth byte unused, as many programs write it: opaque.
        {"32 bits, alpha all 0", bmp(1, 1, 32, 0, {{1, 2, 3, 0}}), {1, 2, 3, 255}},
    };
    for (const Case& c : cases) EXPECT_EQ(splashOf(c.image).bgra, c.bgra) << c.what;
}

TEST(SplashImage, RefusedInWordsForTheUser) {
    std::string good = png(2, 2, std::vector<uint8_t>(16, 200));
    // 16x16 RGBA: 16 rows of a filter byte and 64 bytes of pixels.
    std::string rows;
    for (int row = 0; row < 16; row++) rows += std::string(1, '\0') + std::string(64, (char)0x80);
    auto bmpWithPixelsAt = [](uint32_t offset) {
        std::string image = bmp(1, 1, 24, 0, {{1, 2, 3}});
        put(image, 10, offset, 4);
        return image;
    };
    struct Case {
        const char* what;
        std::string image;
        const char* words;
    } cases[] = {
        {"text", "GIF89a and more", "not a PNG or BMP image"},
        {"empty", "", "not a PNG or BMP image"},
        {"a PNG cut short", good.substr(0, good.size() / 2), "the PNG"},
        {"a PNG too wide", png(2049, 1, std::vector<uint8_t>(2049 * 4, 0)), "over the 2048x2048"},
        {"an 8-bit BMP", bmp(1, 1, 8, 0, {{0}}), "8 bits per pixel"},
        {"a run-length BMP", bmp(1, 1, 24, 1, {{0, 0, 0}}), "compressed"},
        {"a BMP cut short", bmp(4, 4, 24, 0, {{0, 0, 0}}), "cut short"},
        {"a BMP too tall", bmp(1, 3000, 24, 0, {}), "1x3000 pixels"},
        {"a BMP of no pixels", bmp(0, 1, 24, 0, {}), "no pixels"},
        // Data past the rows was inflated to its end and thrown away: 16 MiB
        // of zeros here, gigabytes in a few kilobytes more.
        {"a PNG whose data inflates past its pixels", pngOfRows(16, 16, rows + std::string(16 << 20, '\0')),
         "inflates to more than its 16x16 pixels need (1040 bytes)"},
        {"a PNG whose data is one byte longer than its pixels", pngOfRows(16, 16, rows + '\0'), "inflates to more"},
        {"a BMP whose pixels begin in its file header", bmpWithPixelsAt(2), "inside its headers (54 bytes)"},
        {"a BMP whose pixels begin in its information header", bmpWithPixelsAt(50), "inside its headers"},
        {"a BMP whose pixels begin past its end", bmpWithPixelsAt(0xFFFFFFF0), "cut short"},
    };
    for (const Case& c : cases) {
        try {
            quorlin::splashResource(c.image);
            ADD_FAILURE() << c.what << ": taken";
        } catch (const quorlin::PackError& error) {
            EXPECT_NE(std::string(error.what()).find(c.words), std::string::npos) << c.what << ": " << error.what();
        }
    }
}

// The launcher takes the bitmap only when its pixels fill the rest exactly.
TEST(SplashImage, WhatTheLauncherTakes) {
    auto resource = [](uint32_t width, uint32_t height, size_t pixelBytes) {
        std::string bytes(SPLASH_HEADER_SIZE + pixelBytes, '\0');
        put(bytes, 0, width, 4);
        put(bytes, 4, height, 4);
        return bytes;
    };
    struct Case {
        const char* what;
        std::string bytes;
        bool taken;
    } cases[] = {
        {"2x3", resource(2, 3, 24), true},
        {"the largest", resource(SPLASH_MAX_SIDE, 1, 4 * SPLASH_MAX_SIDE), true},
        {"a byte short", resource(2, 3, 23), false},
        {"a byte over", resource(2, 3, 25), false},
        {"no width", resource(0, 3, 0), false},
        {"too wide", resource(SPLASH_MAX_SIDE + 1, 1, 4 * (SPLASH_MAX_SIDE + 1)), false},
        // The product wraps in 32 bits: taken only if computed in 64.
        {"sides whose product wraps", resource(0x10000, 0x10000, 0), false},
        {"the header cut short", std::string(7, '\1'), false},
    };
    for (const Case& c : cases) {
        SplashImage image;
        EXPECT_EQ(readSplashResource((const uint8_t*)c.bytes.data(), c.bytes.size(), &image), c.taken) << c.what;
        if (!c.taken) {
            EXPECT_EQ(image.pixels, nullptr) << c.what;
        }
    }
}

}  // namespace
