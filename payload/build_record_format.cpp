/*
 * Decodes the application resource, formats a build identity as text, and recognises by name the
 * files a launcher makes. The two name tests differ in strictness: isLauncherFileName looks at the
 * prefix alone and ignores ASCII case, while isLauncherTemporaryName compares exactly and needs a
 * known ending too.
 */
#include "build_record_format.h"

#include "../paths/ascii_text.h"
#include "little_endian.h"

bool parseApplicationResource(const uint8_t* data, uint64_t length, ApplicationIdentity* identity) {
    if (data == nullptr || length < APPLICATION_RESOURCE_FIXED_SIZE) return false;
    for (size_t i = 0; i < 4; i++) {
        if (data[i] != APPLICATION_RESOURCE_MAGIC[i]) return false;
    }
    uint64_t units = loadLittleEndian(data + 16, 2);
    // The length must match exactly: a name of 3 units needs 18 + 6 = 24 bytes.
    if (units == 0 || units >= APPLICATION_NAME_CAPACITY || length != APPLICATION_RESOURCE_FIXED_SIZE + 2 * units) {
        return false;
    }
    // The whole name is checked before the first write to *identity, which keeps a failure from
    // leaving it half filled.
    for (uint64_t i = 0; i < units; i++) {
        if (loadLittleEndian(data + APPLICATION_RESOURCE_FIXED_SIZE + 2 * i, 2) == 0) return false;
    }
    identity->buildId = loadLittleEndian(data + 4, 8);
    identity->keepVersions = (uint32_t)loadLittleEndian(data + 12, 4);
    for (uint64_t i = 0; i < units; i++) {
        identity->name[i] = (char16_t)loadLittleEndian(data + APPLICATION_RESOURCE_FIXED_SIZE + 2 * i, 2);
    }
    identity->name[units] = 0;
    return true;
}

void formatBuildId(uint64_t buildId, char16_t out[BUILD_ID_UNITS + 1]) {
    writeHexDigits(out, buildId, BUILD_ID_UNITS);
    out[BUILD_ID_UNITS] = 0;
}

bool isLauncherFileName(const char16_t* entryName) {
    for (const char16_t* prefix = LAUNCHER_FILE_PREFIX; *prefix != 0; prefix++, entryName++) {
        // A shorter entry name fails at its own NUL, so the loop never reads beyond it.
        if (upperAscii(*entryName) != upperAscii(*prefix)) return false;
    }
    return true;
}

static bool hasPrefix(const char16_t* text, const char16_t* prefix) {
    while (*prefix != 0 && *text == *prefix) text++, prefix++;
    return *prefix == 0;
}

static bool isHexRun(const char16_t* text, size_t count) {
    for (size_t i = 0; i < count; i++) {
        if (!isLowerHexDigit(text[i])) return false;
    }
    return true;
}

bool isLauncherTemporaryName(const char16_t* name) {
    size_t length = 0;
    while (name[length] != 0) length++;
    const size_t suffixUnits = 4, prefixUnits = 9;  // ".tmp"; ".quorlin-" and "~quorlin-"
    // At least one unit must lie between prefix and suffix: ".quorlin-.tmp", 13 units, is refused.
    if (length <= prefixUnits + suffixUnits) return false;
    const char16_t* suffix = name + length - suffixUnits;
    if (hasPrefix(name, TEMPORARY_FILE_PREFIX)) return hasPrefix(suffix, u".tmp") || hasPrefix(suffix, u".new");
    // The length, 9 + 8 + 1 + 8 + 4 = 30, is tested first so that the fixed offsets below stay
    // inside the name.
    return length == prefixUnits + 8 + 1 + 8 + suffixUnits && hasPrefix(suffix, u".tmp") && hasPrefix(name, u"~quorlin-") &&
           isHexRun(name + prefixUnits, 8) && name[prefixUnits + 8] == u'-' && isHexRun(name + prefixUnits + 9, 8);
}
