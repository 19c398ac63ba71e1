#include "splash_bitmap.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include <png.h>
#include <zlib.h>

#include "../../payload/little_endian.h"
#include "../../payload/splash_image.h"
#include "../text/pack_error.h"

namespace quorlin {

namespace {

struct Pixels {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> bgra;  // top row first, alpha not yet multiplied in
};

void checkSize(int64_t width, int64_t height) {
    if (width <= 0 || height <= 0) throw PackError("the image has no pixels");
    if (width > SPLASH_MAX_SIDE || height > SPLASH_MAX_SIDE) {
        throw PackError("the image is " + std::to_string(width) + "x" + std::to_string(height) + " pixels, over the " +
                        std::to_string(SPLASH_MAX_SIDE) + "x" + std::to_string(SPLASH_MAX_SIDE) +
                        " a splash may have (it is carried uncompressed)");
    }
}

uint32_t bigEndian(std::string_view bytes, size_t offset) {
    const uint8_t* at = (const uint8_t*)bytes.data() + offset;
    return (uint32_t)at[0] << 24 | (uint32_t)at[1] << 16 | (uint32_t)at[2] << 8 | at[3];
}

// The bytes the image data of a PNG of these dimensions inflates to: each
// row (of each interlacing pass) its filter byte and its pixels.
uint64_t pngDataSize(uint64_t width, uint64_t height, unsigned bitsPerPixel, bool interlaced) {
    auto rows = [bitsPerPixel](uint64_t w, uint64_t h) { return w == 0 ? 0 : h * (1 + (w * bitsPerPixel + 7) / 8); };
    if (!interlaced) return rows(width, height);
    static const unsigned x0[] = {0, 4, 0, 2, 0, 1, 0}, y0[] = {0, 0, 4, 0, 2, 0, 1};
    static const unsigned dx[] = {8, 8, 4, 4, 2, 2, 1}, dy[] = {8, 8, 8, 4, 4, 2, 2};
    uint64_t size = 0;
    for (int pass = 0; pass < 7; pass++) {
        uint64_t w = width > x0[pass] ? (width - x0[pass] + dx[pass] - 1) / dx[pass] : 0;
        uint64_t h = height > y0[pass] ? (height - y0[pass] + dy[pass] - 1) / dy[pass] : 0;
        size += rows(w, h);
    }
    return size;
}

// libpng inflates the whole image data, and throws away what its rows do not
// need: a few kilobytes of compressed data that inflate to gigabytes held
// the packer for seconds before the image was taken. The image data is
// inflated here first, with nothing kept, up to what the declared
// dimensions (at most 2048x2048) need; more than that is refused before
// libpng inflates anything. A PNG this cannot follow is left to libpng's
// own words.
void checkPngDataSize(std::string_view image) {
    std::vector<std::string_view> data;
    uint64_t width = 0, height = 0;
    unsigned bitsPerPixel = 0;
    bool interlaced = false;
    for (size_t at = 8; at + 12 <= image.size();) {
        uint32_t length = bigEndian(image, at);
        std::string_view type = image.substr(at + 4, 4);
        if (length > image.size() - at - 12) break;
        std::string_view content = image.substr(at + 8, length);
        if (type == "IHDR" && length >= 13) {
            static const unsigned channels[] = {1, 0, 3, 1, 2, 0, 4};
            unsigned depth = (uint8_t)content[8], colourType = (uint8_t)content[9];
            width = bigEndian(content, 0), height = bigEndian(content, 4);
            bitsPerPixel = colourType < 7 ? channels[colourType] * depth : 0;
            interlaced = content[12] != 0;
        } else if (type == "IDAT") {
            data.push_back(content);
        } else if (type == "IEND") {
            break;
        }
        at += 12 + (size_t)length;
    }
    if (bitsPerPixel == 0 || width > SPLASH_MAX_SIDE || height > SPLASH_MAX_SIDE) return;
    uint64_t needed = pngDataSize(width, height, bitsPerPixel, interlaced), inflated = 0;
    z_stream stream = {};
    if (inflateInit(&stream) != Z_OK) return;
    std::vector<uint8_t> discard(1 << 16);
    int result = Z_OK;
    for (size_t i = 0; i < data.size() && result == Z_OK && inflated <= needed; i++) {
        stream.next_in = (Bytef*)data[i].data();
        stream.avail_in = (uInt)data[i].size();
        while (result == Z_OK && stream.avail_in > 0 && inflated <= needed) {
            stream.next_out = discard.data();
            stream.avail_out = (uInt)discard.size();
            result = inflate(&stream, Z_NO_FLUSH);
            inflated += discard.size() - stream.avail_out;
            if (result == Z_BUF_ERROR) result = Z_OK;  // no progress possible until the next chunk
            if (result == Z_OK && stream.avail_out != 0 && stream.avail_in != 0) break;
        }
    }
    inflateEnd(&stream);
    if (inflated > needed) {
        throw PackError("the PNG's image data inflates to more than its " + std::to_string(width) + "x" +
                        std::to_string(height) + " pixels need (" + std::to_string(needed) + " bytes)");
    }
}

Pixels readPng(std::string_view image) {
    checkPngDataSize(image);
    png_image png = {};
    png.version = PNG_IMAGE_VERSION;
    auto fail = [&png](const char* what) {
        std::string reason = png.message;
        png_image_free(&png);
        return PackError(std::string(what) + " (" + reason + ")");
    };
    if (!png_image_begin_read_from_memory(&png, image.data(), image.size())) throw fail("the PNG cannot be read");
    try {
        checkSize(png.width, png.height);
    } catch (const PackError&) {
        png_image_free(&png);
        throw;
    }
    // Eight bits a channel, in the order the launcher's bitmap takes; the
    // colour stays as the file gives it (sRGB), the alpha straight.
    png.format = PNG_FORMAT_BGRA;
    Pixels pixels{png.width, png.height, std::vector<uint8_t>(PNG_IMAGE_SIZE(png))};
    if (!png_image_finish_read(&png, nullptr, pixels.bgra.data(), 0, nullptr)) throw fail("the PNG is damaged");
    png_image_free(&png);
    return pixels;
}

uint32_t at(std::string_view bytes, size_t offset, unsigned count) {
    return (uint32_t)loadLittleEndian((const uint8_t*)bytes.data() + offset, count);
}

// The uncompressed kinds: 24 bits, and 32 bits plain or with the usual masks.
Pixels readBmp(std::string_view image) {
    constexpr size_t FILE_HEADER = 14;
    if (image.size() < FILE_HEADER + 40) throw PackError("the BMP is cut short");
    uint32_t dataAt = at(image, 10, 4), headerSize = at(image, 14, 4);
    if (headerSize < 40 || FILE_HEADER + headerSize > image.size()) {
        throw PackError("the BMP has a header this packer does not read (an old OS/2 kind?)");
    }
    int32_t width = (int32_t)at(image, 18, 4), height = (int32_t)at(image, 22, 4);
    uint32_t bits = at(image, 28, 2), compression = at(image, 30, 4);
    bool bitfields = compression == 3 && bits == 32;
    if (bits != 24 && bits != 32) {
        throw PackError("the BMP has " + std::to_string(bits) + " bits per pixel; a splash takes 24 or 32");
    }
    if (compression != 0 && !bitfields) throw PackError("the BMP is compressed; save it uncompressed");
    bool hasAlpha = bits == 32;
    if (bitfields) {
        // The masks follow a 40-byte header, or lie within a longer one.
        size_t masksAt = FILE_HEADER + 40;
        if (masksAt + 16 > image.size()) throw PackError("the BMP is cut short");
        uint32_t red = at(image, masksAt, 4), green = at(image, masksAt + 4, 4), blue = at(image, masksAt + 8, 4);
        uint32_t alpha = headerSize >= 56 ? at(image, masksAt + 12, 4) : 0;
        if (red != 0xFF0000 || green != 0xFF00 || blue != 0xFF || (alpha != 0 && alpha != 0xFF000000)) {
            throw PackError("the BMP's colour masks are not 8 bits a channel in B, G, R, A order");
        }
        hasAlpha = alpha != 0;
    }
    // The pixels begin after the headers (and the masks that follow a
    // 40-byte header), and all of them lie within the file.
    size_t headersEnd = FILE_HEADER + headerSize + (bitfields && headerSize == 40 ? 12 : 0);
    if (dataAt < headersEnd) {
        throw PackError("the BMP's pixels would begin at byte " + std::to_string(dataAt) + ", inside its headers (" +
                        std::to_string(headersEnd) + " bytes)");
    }
    bool topDown = height < 0;
    int64_t rows = topDown ? -(int64_t)height : height;
    checkSize(width, rows);
    uint64_t stride = ((uint64_t)width * bits / 8 + 3) / 4 * 4;
    if (dataAt > image.size() || image.size() - dataAt < stride * rows) throw PackError("the BMP is cut short");
    Pixels pixels{(uint32_t)width, (uint32_t)rows, std::vector<uint8_t>((size_t)width * rows * 4)};
    bool anyAlpha = false;
    for (int64_t row = 0; row < rows; row++) {
        const uint8_t* from = (const uint8_t*)image.data() + dataAt + stride * (topDown ? row : rows - 1 - row);
        uint8_t* to = pixels.bgra.data() + (size_t)row * width * 4;
        for (int32_t x = 0; x < width; x++, from += bits / 8, to += 4) {
            memcpy(to, from, 3);
            to[3] = hasAlpha ? from[3] : 0xFF;
            anyAlpha |= to[3] != 0;
        }
    }
    // Many programs write 32-bit BMPs with the fourth byte unused, all 0:
    // those are opaque, not invisible.
    if (!anyAlpha) {
        for (size_t i = 3; i < pixels.bgra.size(); i += 4) pixels.bgra[i] = 0xFF;
    }
    return pixels;
}

}  // namespace

std::string splashResource(std::string_view image) {
    static const char PNG_SIGNATURE[] = "\x89PNG\r\n\x1a\n";
    Pixels pixels;
    if (image.substr(0, 8) == std::string_view(PNG_SIGNATURE, 8)) {
        pixels = readPng(image);
    } else if (image.substr(0, 2) == "BM") {
        pixels = readBmp(image);
    } else {
        throw PackError("not a PNG or BMP image");
    }
    std::string bytes(SPLASH_HEADER_SIZE + pixels.bgra.size(), '\0');
    storeLittleEndian((uint8_t*)bytes.data(), pixels.width, 4);
    storeLittleEndian((uint8_t*)bytes.data() + 4, pixels.height, 4);
    // A layered window takes its colours multiplied by their alpha.
    uint8_t* to = (uint8_t*)bytes.data() + SPLASH_HEADER_SIZE;
    for (size_t i = 0; i < pixels.bgra.size(); i += 4) {
        unsigned alpha = pixels.bgra[i + 3];
        for (int c = 0; c < 3; c++) to[i + c] = (uint8_t)((pixels.bgra[i + c] * alpha + 127) / 255);
        to[i + 3] = (uint8_t)alpha;
    }
    SplashImage check;
    if (!readSplashResource((const uint8_t*)bytes.data(), bytes.size(), &check)) {
        throw PackError("the splash image cannot be read back");
    }
    return bytes;
}

}  // namespace quorlin
