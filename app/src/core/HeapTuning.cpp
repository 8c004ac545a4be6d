#include "core/HeapTuning.h"

#include <cstddef> // defines __GLIBC__ where glibc is the C library

#if defined(__linux__) && defined(__GLIBC__)
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <vector>
#endif

void prepareHeapForLargeLibraries() {
#if defined(__linux__) && defined(__GLIBC__)
    // Left alone, each decoding thread gets a heap of its own that glibc grows one page at
    // a time, one mprotect call per 4 KiB: 25,000 calls and as many page faults for a
    // library of 100,000 tracks, half of the start-up's time on a virtual machine. One
    // heap grown by sbrk in large steps, whose reserve the kernel may back with huge
    // pages, takes a few hundred faults instead. The reserve is address space only: pages
    // count as memory once something is stored in them.
    constexpr size_t kReserve = size_t{256} << 20;
    mallopt(M_ARENA_MAX, 1);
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
        // Huge pages where the system offers them on request; refused or unsupported,
        // the large steps alone still save the per-page growth.
        madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
    }
#endif
}
