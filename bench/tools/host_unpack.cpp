// The launcher's unpacking on Linux, for profilers that do not run under
// Wine (perf, callgrind) and for timing the engine natively: the same index
// check, payload stream reader, overlapped or serial unpacking and chunked
// writes, through the Linux seam instead of the Windows one.
//
// usage: quorlin-host-unpack PACKAGE FOLDER [--index FILE] [--threads N]
//   PACKAGE    a packed executable (its payload and entry index are used), or
//              a payload as quorlin-pack create writes it (header included)
//   FOLDER     the unpack directory; a second run reuses what the first wrote
//   --index    an entry index file to use beside a payload file
//   --threads  the processor count the engine is told; 1 gives the serial
//              path (default: the machine's)
// Prints to standard error which path ran and whether anything was decoded.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../../launcher/messages.h"
#include "../../os/os.h"
#include "../../packer/pack/app_scan.h"
#include "../../packer/pack/payload_reader.h"
#include "../../payload/payload_format.h"
#include "../../payload/unpack_plan.h"

// The whole file, mapped and read in place as the launcher reads its resource.
static const uint8_t* mapFile(const char* path, uint64_t* length) {
    int fd = open(path, O_RDONLY);
    struct stat status;
    if (fd < 0 || fstat(fd, &status) != 0 || status.st_size == 0) return nullptr;
    void* data = mmap(nullptr, (size_t)status.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    *length = (uint64_t)status.st_size;
    return data == MAP_FAILED ? nullptr : (const uint8_t*)data;
}

int main(int argc, char** argv) {
    const char* indexPath = nullptr;
    uint32_t processors = osProcessorCount();
    const char* positionals[2] = {nullptr, nullptr};
    int count = 0;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--index") == 0 && i + 1 < argc) indexPath = argv[++i];
        else if (strcmp(argv[i], "--threads") == 0 && i + 1 < argc) processors = (uint32_t)atoi(argv[++i]);
        else if (count < 2) positionals[count++] = argv[i];
        else count = 3;
    }
    if (count != 2 || processors == 0) {
        fprintf(stderr, "usage: quorlin-host-unpack PACKAGE FOLDER [--index FILE] [--threads N]\n");
        return 2;
    }
    uint64_t payloadLength = 0, indexLength = 0;
    const uint8_t* payload = mapFile(positionals[0], &payloadLength);
    const uint8_t* index = indexPath ? mapFile(indexPath, &indexLength) : nullptr;
    if (payload != nullptr && payloadLength >= 2 && memcmp(payload, "MZ", 2) == 0) {
        quorlin::Package package;  // in place in the mapped file
        try {
            package = quorlin::packageOf(std::string_view((const char*)payload, payloadLength), positionals[0]);
        } catch (const quorlin::PackError& error) {
            fprintf(stderr, "quorlin-host-unpack: %s\n", error.what());
            return 2;
        }
        payload = (const uint8_t*)package.payload.data();
        payloadLength = package.payload.size();
        if (package.entryIndex && index == nullptr) {
            index = (const uint8_t*)package.entryIndex->data();
            indexLength = package.entryIndex->size();
        }
    }
    if (payload == nullptr || payloadLength < sizeof PAYLOAD_HEADER ||
        memcmp(payload, PAYLOAD_HEADER, sizeof PAYLOAD_HEADER) != 0) {
        fprintf(stderr, "quorlin-host-unpack: %s is not a payload\n", positionals[0]);
        return 2;
    }
    std::u16string directory = quorlin::toUtf16(positionals[1]);
    static UnpackContext unpacking;
    if (!copyBounded(unpacking.directory, directory.c_str(), WIDE_PATH_CAPACITY)) {
        fprintf(stderr, "quorlin-host-unpack: %s is too long a path\n", positionals[1]);
        return 2;
    }
    UnpackFailure failure;
    UnpackStats stats;
    bool done = unpackResources(&unpacking, payload, payloadLength, index, indexLength, processors, &failure, &stats);
    fprintf(stderr, "quorlin-host-unpack: %s path, %s\n", stats.usedIndex ? "indexed" : "serial",
            stats.decoded ? "decoded" : "nothing decoded");
    static Messages messages;  // where the launcher's words for a failure are made
    if (!done) failToUnpack(&messages, &failure);
    return 0;
}
