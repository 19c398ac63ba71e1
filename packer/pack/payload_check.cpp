/*
 * Judges whether a packed file can be unpacked and its main program started, throwing PackError at
 * the first fault. verifyPackage reads the carried template before the payload, because the
 * template bounds the main program's name, then has verifyPayload decode the stream once. The
 * entries and the identity gathered there serve the later comparisons with the entry index and the
 * carried build identity. verifyPayload passes names to checkLauncherName in stream order with one
 * shared LauncherNames, whose first name counts as the main program's.
 */
#include "payload_check.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "../../payload/crc.h"
#include "../../payload/entry_name.h"
#include "../text/display_text.h"
#include "../pe/main_program.h"
#include "build_identity.h"
#include "fixed_arguments.h"
#include "payload_reader.h"
#include "unpack_dir.h"

namespace quorlin {

static std::string entryLabel(const std::u16string& name) { return "entry '" + escapeName(name) + "'"; }

void checkLauncherName(LauncherNames& seen, const std::u16string& name) {
    if (!isUnpackableName(name.c_str())) {
        throw PackError(entryLabel(name) + " would be refused by the launcher: it leaves the unpack directory (a drive, "
                        "a root, a colon or '..') or names a device");
    }
    // The launcher's rules let these through, but Windows refuses to create
    // such a file, so the launcher would stop at this entry. (A colon is
    // refused above; both slashes separate.)
    for (char16_t unit : name) {
        if (unit != u'\\' && unit != u'/' && isForbiddenNameUnit(unit)) {
            throw PackError(entryLabel(name) + " holds a character Windows does not allow in file names, so the "
                            "launcher could not write it");
        }
    }
    // The count goes up for each name that gets this far, but only the first is measured. The 1 is
    // for the separator between directory and name: with the reserve of 260 units, the name may
    // have at most CHILD_PATH_UNITS - 261.
    if (seen.count++ == 0 && name.size() + 1 + seen.unpackDirectoryUnits > CHILD_PATH_UNITS) {
        throw PackError(entryLabel(name) + ", the main program, has a name too long to start: with room for the unpack "
                        "directory it must stay within " +
                        std::to_string(CHILD_PATH_UNITS - 1 - seen.unpackDirectoryUnits) + " units");
    }
    // Windows reads '/' as a separator too, and ignores case.
    std::u16string folded = foldCase(name);
    // Walks the tree from the unpack directory, node 0, one component at a time. After "a\b", node
    // 1 is the folder a and node 2 the file b; "a/b/c" then reaches node 2 with a component still
    // to come and is refused. The same file name given twice passes, as its last node is already a
    // file.
    size_t node = 0;
    for (size_t start = 0;;) {
        size_t end = std::min(folded.find_first_of(u"\\/", start), folded.size());
        std::u16string component = folded.substr(start, end - start);
        bool last = end == folded.size();
        auto [child, added] = seen.nodes[node].children.emplace(component, seen.nodes.size());
        // Nodes refer to each other by index, not by pointer, because the push_back below may move
        // them all. For a new component this index is the one the push_back is about to fill.
        node = child->second;
        if (added) {
            seen.nodes.push_back({});
            seen.nodes.back().file = last;
        } else if (last && !seen.nodes[node].file) {
            throw PackError(entryLabel(name) + " is a file where an earlier entry needs a folder of that name");
        } else if (!last && seen.nodes[node].file) {
            throw PackError(entryLabel(name) + " needs a folder where an earlier entry is a file");
        }
        if (last) return;
        start = end + 1;
    }
}

VerifiedPayload verifyPayload(std::string_view resource, size_t unpackDirectoryUnits,
                              const std::function<void(const EntryInfo&)>& onEntry,
                              const std::function<void(std::string_view)>& onData) {
    VerifiedPayload result;
    LauncherNames names;
    names.unpackDirectoryUnits = unpackDirectoryUnits;
    EntryInfo current;
    uint32_t crc = 0;
    StreamIdentity identity;
    // readPayload does not tell when an entry's data ends, so the CRC-32 is compared when the next
    // entry begins and once more after the last one. Before the first entry there is nothing to
    // compare.
    auto finishEntry = [&]() {
        if (result.files == 0) return;
        // Our writer stores 1 for data whose CRC-32 is 0; another writer may store 0.
        bool matches = crcAsStored(current.storedCrc) == crcAsStored(crc);
        if (!matches) {
            char detail[96];
            snprintf(detail, sizeof detail, "stored CRC-32 %08" PRIx32 ", data has %08" PRIx32, current.storedCrc, crc);
            throw PackError(entryLabel(current.name) + " is damaged: " + detail);
        }
    };
    readPayload(
        resource,
        [&](const EntryInfo& entry) {
            // This must come before current and crc are replaced, as they still describe the
            // previous entry. The new name is checked ahead of onEntry, so a caller that writes
            // files is not handed a refused name.
            finishEntry();
            checkLauncherName(names, entry.name);
            current = entry;
            identity.entry(entry);
            result.entries.push_back(entry);
            crc = 0;
            result.files++;
            result.bytes += entry.size;
            if (onEntry) onEntry(entry);
        },
        [&](std::string_view data) {
            crc = crcOfBytes(crc, data.data(), data.size());
            identity.update(data.data(), data.size());
            // Data arrives in pieces of varying size, so the head is gathered across calls until
            // it is full. A main program shorter than PROGRAM_HEAD_BYTES leaves it shorter.
            if (result.files == 1 && result.mainHead.size() < PROGRAM_HEAD_BYTES) {
                result.mainHead += data.substr(0, PROGRAM_HEAD_BYTES - result.mainHead.size());
            }
            // The caller gets the data before the entry's CRC-32 is compared. When this function
            // throws, the last entry a caller wrote may be incomplete or damaged.
            if (onData) onData(data);
        });
    finishEntry();
    if (result.files == 0) throw PackError("the payload carries no entries, so the launcher has nothing to start");
    result.identity = identity.finish();
    return result;
}

VerifiedPackage verifyPackage(const Package& package) {
    VerifiedPackage verified;
    if (package.executable) {
        if (const ResourceView* manifest = processManifest(package.resources)) {
            ManifestRights rights = readManifestRights(manifest->data);
            if (!rights.fault.empty()) {
                throw PackError("its manifest (RT_MANIFEST 1) is not well formed (" + rights.fault +
                                "): Windows would refuse to start it");
            }
            verified.executionLevel = rights.level;
        }
    }
    // An executable's own unpack directory decides how long its main
    // program's name may be.
    size_t unpackDirectoryUnits = UNPACK_DIRECTORY_RESERVE;
    // Read before the arguments and the payload, because both are held to the bound it gives.
    std::optional<std::u16string> carried = carriedUnpackTemplate(package.resources);
    if (carried) unpackDirectoryUnits = expansionUnitsAtMost(*carried);
    std::optional<std::vector<std::u16string>> arguments = carriedFixedArguments(package.resources);
    if (arguments) checkFixedArguments(*arguments, unpackDirectoryUnits);
    verified.fixedArguments = arguments.has_value();
    verified.payload = verifyPayload(package.payload, unpackDirectoryUnits);
    // front() needs at least one entry, which verifyPayload has ensured by throwing for a payload
    // without any.
    if (carried) checkMainProgramStarts(verified.payload.entries.front().name, *carried);
    if (package.entryIndex) checkEntryIndex(*package.entryIndex, package.payload, verified.payload.entries);
    std::optional<uint64_t> carriedIdentity = carriedBuildIdentity(package.resources);
    if (carriedIdentity && *carriedIdentity != verified.payload.identity) {
        throw PackError("the build identity it carries, " + buildIdentityText(*carriedIdentity) +
                        ", is not its payload's: its launcher would record its files under another build");
    }
    return verified;
}

void checkEntryIndex(std::string_view index, std::string_view payload, const std::vector<EntryInfo>& stream) {
    std::vector<EntryInfo> indexed = readEntryIndex(index, payload);
    // The common part is compared first, so that a difference is reported by its entry, counted
    // from 1. If an index of 3 entries agrees with the first 3 of a stream of 4, the loop finds
    // nothing and the count check below reports it.
    for (size_t i = 0; i < std::min(indexed.size(), stream.size()); i++) {
        const EntryInfo &a = indexed[i], &b = stream[i];
        if (a.name != b.name || a.size != b.size || a.storedCrc != b.storedCrc) {
            throw PackError("the entry index does not match the payload at entry " + std::to_string(i + 1) + ", " +
                            entryLabel(b.name));
        }
    }
    if (indexed.size() != stream.size()) {
        throw PackError("the entry index lists " + std::to_string(indexed.size()) + " entries, the payload holds " +
                        std::to_string(stream.size()));
    }
}

}  // namespace quorlin
