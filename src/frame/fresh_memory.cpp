#include "frame/fresh_memory.h"

#include <omp.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace {

// Below this a second thread costs more to wake than it saves.
constexpr uintptr_t split_from_bytes = uintptr_t{4} << 20;

}  // namespace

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
    // The kernel clears each page it faults in; on two cores, two threads
    // fault a large block in at about 60% of one's time.
    const uintptr_t pages = (end - first) / page;
    const int pieces = end - first >= split_from_bytes ? omp_get_max_threads() : 1;
    // A refusal changes nothing but the speed; writing the block reports any
    // real shortage of memory.
    bool populated = true;
#pragma omp parallel for num_threads(pieces) schedule(static) reduction(&& : populated)
    for (int piece = 0; piece < pieces; ++piece) {
        const uintptr_t from = first + pages * piece / pieces * page;
        const uintptr_t to = first + pages * (piece + 1) / pieces * page;
        // NOLINTNEXTLINE(performance-no-int-to-ptr)
        if (madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE) != 0)
            populated = false;
    }
    return populated;
}
