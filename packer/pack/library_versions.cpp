#include "library_versions.h"

#define XXH_INLINE_ALL  // header only, as in build_identity.cpp
#include <libdeflate.h>
#include <png.h>
#include <xxhash.h>
#include <zstd.h>

namespace quorlin {

std::string libraryVersions() {
    // zstd and libpng are asked at run time: a shared library may be another
    // release than the headers. libdeflate and xxhash are linked statically
    // or inlined, so their headers tell it.
    const unsigned xxh = XXH_versionNumber();
    return std::string("zstd ") + ZSTD_versionString() + "\n" +
           "libdeflate " LIBDEFLATE_VERSION_STRING "\n" +
           "xxhash " + std::to_string(xxh / 10000) + "." + std::to_string(xxh / 100 % 100) + "." +
           std::to_string(xxh % 100) + "\n" +
           "libpng " + png_get_libpng_ver(nullptr) + "\n";
}

}  // namespace quorlin
