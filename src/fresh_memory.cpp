#include "fresh_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

void prefault_for_writing(void* block, size_t bytes) {
    const long page_size = sysconf(_SC_PAGESIZE);
    if (page_size <= 0 || block == nullptr) return;
    const auto page = static_cast<uintptr_t>(page_size);
    const auto begin = reinterpret_cast<uintptr_t>(block);
    if (bytes > UINTPTR_MAX - begin) return;
    // Whole pages only: the partial ones at either end may belong to other
    // blocks.
    const uintptr_t first = (begin + page - 1) / page * page;
    const uintptr_t end = (begin + bytes) / page * page;
    if (end <= first) return;
    // A refusal changes nothing but the speed; writing the block reports any
    // real shortage of memory.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    (void)madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
}
