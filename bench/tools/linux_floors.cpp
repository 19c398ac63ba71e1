// The Linux benchmark's floors, with the launcher's own CRC code:
//   linux-floors make-tree LIST ROOT   makes the folders and files of a
//       listing (`quorlin-pack list`: size, CRC-32, name per line), every
//       file empty: the file system's part of a first start
//   linux-floors crc-tree ROOT         reads every file below ROOT in 1 MiB
//       blocks and takes its CRC-32: the checks' part of a warm start
// Each prints the number of files it handled.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../../payload/crc.h"

static unsigned long files;
static uint32_t combined;
static std::vector<char> block(1 << 20);

static void crcTree(const std::string& folder) {
    DIR* listing = opendir(folder.c_str());
    if (listing == nullptr) return;
    while (dirent* entry = readdir(listing)) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
        std::string path = folder + "/" + entry->d_name;
        struct stat status;
        if (lstat(path.c_str(), &status) != 0) continue;
        if (S_ISDIR(status.st_mode)) {
            crcTree(path);
            continue;
        }
        int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW);
        if (fd < 0) continue;
        uint32_t crc = 0;
        for (ssize_t got; (got = read(fd, block.data(), block.size())) > 0;) crc = crcOfBytes(crc, block.data(), (size_t)got);
        close(fd);
        combined ^= crc;
        files++;
    }
    closedir(listing);
}

static void makeTree(const char* list, const std::string& root) {
    FILE* in = fopen(list, "r");
    if (in == nullptr) return;
    char line[8192];
    mkdir(root.c_str(), 0755);
    while (fgets(line, sizeof line, in) != nullptr) {
        unsigned long long size;
        char crc[16], name[4096];
        if (sscanf(line, "%llu %15s %4095[^\n]", &size, crc, name) != 3) continue;
        std::string path = root + "/" + name;
        for (char& unit : path) unit = unit == '\\' ? '/' : unit;
        for (size_t at = root.size() + 1; (at = path.find('/', at)) != std::string::npos; at++) {
            mkdir(path.substr(0, at).c_str(), 0755);
        }
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd >= 0) close(fd), files++;
    }
    fclose(in);
}

int main(int argc, char** argv) {
    if (argc == 4 && strcmp(argv[1], "make-tree") == 0) {
        makeTree(argv[2], argv[3]);
    } else if (argc == 3 && strcmp(argv[1], "crc-tree") == 0) {
        crcTree(argv[2]);
    } else {
        fprintf(stderr, "usage: linux-floors make-tree LIST ROOT | crc-tree ROOT\n");
        return 2;
    }
    printf("%lu files (%08x)\n", files, combined);
    return 0;
}
