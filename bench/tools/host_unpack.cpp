// The launcher's unpacking on Linux, for profilers that do not run under
// Wine (perf, callgrind): the same payload stream reader, check, directory
// walk and chunked writes, through the Linux seam instead of the Windows one.
//
// usage: quorlin-host-unpack PAYLOAD_FILE FOLDER
//   PAYLOAD_FILE  a payload as quorlin-pack create writes it (header included)
//   FOLDER        the unpack directory; a second run reuses what the first wrote
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "../../packer/app_scan.h"
#include "../../payload/payload_format.h"
#include "../../payload/payload_stream.h"
#include "../../payload/unpack.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: quorlin-host-unpack PAYLOAD_FILE FOLDER\n");
        return 2;
    }
    int fd = open(argv[1], O_RDONLY);
    struct stat status;
    if (fd < 0 || fstat(fd, &status) != 0 || status.st_size < (off_t)sizeof PAYLOAD_HEADER) {
        fprintf(stderr, "quorlin-host-unpack: cannot read %s\n", argv[1]);
        return 2;
    }
    // Mapped and read in place, as the launcher reads its resource.
    auto* payload = (const uint8_t*)mmap(nullptr, (size_t)status.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (payload == MAP_FAILED || memcmp(payload, PAYLOAD_HEADER, sizeof PAYLOAD_HEADER) != 0) {
        fprintf(stderr, "quorlin-host-unpack: %s is not a payload\n", argv[1]);
        return 2;
    }
    std::u16string directory = quorlin::toUtf16(argv[2]);
    copyBounded(unpackDirectory, directory.c_str(), WIDE_PATH_CAPACITY);
    openPayloadStream(payload + sizeof PAYLOAD_HEADER, (uint64_t)status.st_size - sizeof PAYLOAD_HEADER);
    unpackPayload();
    closePayloadStream();
    return 0;
}
