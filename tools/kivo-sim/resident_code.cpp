#include "tools/kivo-sim/resident_code.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstring>

namespace kivo::sim {

namespace {

struct Mapping {
    unsigned long start = 0;
    unsigned long end = 0;
    bool writable = true;
    bool llvm = false;
};

// The mapping a line of /proc/self/smaps begins, if it begins one ("start-end perms offset dev
// inode path").
bool mapping_line(const char *line, Mapping &mapping)
{
    char perms[5] = {};
    int path_at = 0;
    if (std::sscanf(line, "%lx-%lx %4s %*s %*s %*s %n", &mapping.start, &mapping.end, perms, &path_at) < 3) {
        return false;
    }
    mapping.writable = perms[1] == 'w';
    mapping.llvm = path_at > 0 && std::strstr(line + path_at, "/libLLVM") != nullptr;
    return true;
}

}  // namespace

void release_unused_library_code()
{
    std::FILE *smaps = std::fopen("/proc/self/smaps", "r");
    if (smaps == nullptr) {
        return;
    }
    Mapping mapping;
    char line[512];
    while (std::fgets(line, sizeof line, smaps) != nullptr) {
        unsigned long anonymous_kb = 0;
        Mapping next;
        if (mapping_line(line, next)) {
            mapping = next;
        } else if (std::sscanf(line, "Anonymous: %lu kB", &anonymous_kb) == 1 && mapping.llvm && !mapping.writable &&
                   anonymous_kb == 0) {
            // A private mapping of a file without a page of its own: dropping its pages loses
            // nothing the file does not hold.
            ::madvise(reinterpret_cast<void *>(mapping.start), mapping.end - mapping.start, MADV_DONTNEED);
        }
    }
    std::fclose(smaps);
}

}  // namespace kivo::sim
