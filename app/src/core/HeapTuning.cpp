#include "core/HeapTuning.h"

#include <cstddef> // defines __GLIBC__ where glibc is the C library

#if defined(__linux__) && defined(__GLIBC__)
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>
#endif

#if defined(__linux__) && defined(__GLIBC__)
namespace {

// Whether the kernel backs memory with huge pages on request ("always" or "madvise").
bool hugePagesOnRequest() {
    std::FILE* file = std::fopen("/sys/kernel/mm/transparent_hugepage/enabled", "r");
    if (file == nullptr) {
        return false;
    }
    char line[128] = {};
    const bool read = std::fgets(line, sizeof line, file) != nullptr;
    std::fclose(file);
    return read && std::strstr(line, "[never]") == nullptr;
}

} // namespace
#endif

void prepareHeapForLargeLibraries() {
#if defined(__linux__) && defined(__GLIBC__)
    // Left alone, glibc grows each thread's heap one page at a time, one mprotect call and
    // one page fault per 4 KiB: 25,000 of each for a library of 100,000 tracks, and on a
    // busy machine each of them waits its turn. A large top pad changes both kinds of heap:
    // the main one grows by sbrk in large steps whose reserve the kernel backs with huge
    // pages, and every thread's own heap is made writable whole (64 MiB) when it is
    // created. The threads keep heaps of their own: sharing one made the two decoding
    // threads queue for its lock at every allocation, and a fresh restore took 1.8 times
    // as long on a quiet machine. The reserve is address space only: pages count as
    // memory once something is stored in them.
    if (!hugePagesOnRequest()) {
        return;
    }
    constexpr size_t kReserve = size_t{256} << 20;
    mallopt(M_TOP_PAD, static_cast<int>(kReserve));

    // Grow the heap now, so that the whole reserve can be advised at once: blocks below
    // the size glibc maps on their own, until the end of the heap moves.
    char* const before = static_cast<char*>(sbrk(0));
    std::vector<void*> blocks;
    blocks.reserve(256);
    while (static_cast<char*>(sbrk(0)) == before && blocks.size() < 256) {
        void* block = malloc(64 * 1024);
        if (block == nullptr) {
            break;
        }
        blocks.push_back(block);
    }
    for (void* block : blocks) {
        free(block);
    }
    char* const end = static_cast<char*>(sbrk(0));
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(before) + page - 1) & ~(page - 1);
    const auto to = reinterpret_cast<std::uintptr_t>(end);
    if (end != reinterpret_cast<char*>(-1) && to > from) {
        madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
    }
#endif
}
