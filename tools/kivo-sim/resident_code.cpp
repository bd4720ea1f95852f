#include "tools/kivo-sim/resident_code.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace kivo::sim {

namespace {

struct Mapping {
    char *start = nullptr;
    char *end = nullptr;
    bool writable = true;
    bool llvm = false;
};

// The mapping a line of /proc/self/smaps begins, if it begins one ("start-end perms offset dev
// inode path").
bool mapping_line(const char *line, Mapping &mapping)
{
    char perms[5] = {};
    int path_at = 0;
    void *start = nullptr;
    void *end = nullptr;
    if (std::sscanf(line, "%p-%p %4s %*s %*s %*s %n", &start, &end, perms, &path_at) < 3) {
        return false;
    }
    mapping.start = static_cast<char *>(start);
    mapping.end = static_cast<char *>(end);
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
            ::madvise(mapping.start, static_cast<std::size_t>(mapping.end - mapping.start), MADV_DONTNEED);
        }
    }
    std::fclose(smaps);
}

void return_large_blocks_when_freed()
{
    // Setting the bound at all keeps the library from moving it.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
}

}  // namespace kivo::sim
