#include "fresh_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

bool prefault_for_writing(void* block, size_t bytes) {
    const long page_size = sysconf(_SC_PAGESIZE);
    if (page_size <= 0 || block == nullptr) return false;
    const auto page = static_cast<uintptr_t>(page_size);
    const auto begin = reinterpret_cast<uintptr_t>(block);
    if (bytes > UINTPTR_MAX - begin) return false;
    // Whole pages only: the partial ones at either end may belong to other
    // blocks. Those two at most fault in when written.
    const uintptr_t first = (begin + page - 1) / page * page;
    const uintptr_t end = (begin + bytes) / page * page;
    if (end <= first) return true;
    // A refusal changes nothing but the speed; writing the block reports any
    // real shortage of memory.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    return madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE) == 0;
}
