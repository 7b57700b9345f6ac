#include "frame/fresh_memory.h"

#include <omp.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace {

// Below this a second thread costs more to wake than it saves: waking an
// idle processor can take milliseconds in a virtual machine, while one
// thread faults in 16 MiB in about 5 ms.
constexpr uintptr_t split_from_bytes = uintptr_t{16} << 20;

// The transparent huge page size on x86-64; a kernel without them ignores
// the advice.
constexpr uintptr_t huge_page = uintptr_t{2} << 20;

uintptr_t page_bytes() {
    const long page_size = sysconf(_SC_PAGESIZE);
    return page_size > 0 ? static_cast<uintptr_t>(page_size) : 4096;
}

uintptr_t round_up(uintptr_t value, uintptr_t unit) { return (value + unit - 1) / unit * unit; }

void* address(uintptr_t value) {
    return reinterpret_cast<void*>(value);  // NOLINT(performance-no-int-to-ptr)
}

// A mapped block is preceded by one page, the start of its mapping, that
// holds the mapping's length, so that it can be resized and released by its
// address alone.
struct mapping_header {
    size_t length;
};

mapping_header* header_of(unsigned char* block) {
    return reinterpret_cast<mapping_header*>(block - page_bytes());
}

// Maps a header page and `bytes` of data after it, the data on a huge page
// boundary when it spans one; the whole mapping is advised for huge pages.
unsigned char* map_block(size_t bytes) {
    const uintptr_t page = page_bytes();
    const uintptr_t align = bytes >= huge_page ? huge_page : page;
    if (bytes > SIZE_MAX / 2) return nullptr;
    const size_t data = round_up(bytes, page);
    // Room to slide the data onto its boundary; the rest is given back.
    const size_t reserve = page + data + (align - page);
    void* mapping = mmap(nullptr, reserve, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                         -1, 0);
    if (mapping == MAP_FAILED) return nullptr;
    const auto reserved = reinterpret_cast<uintptr_t>(mapping);
    const uintptr_t data_start = round_up(reserved + page, align);
    const uintptr_t start = data_start - page;
    const uintptr_t end = data_start + data;
    if (start > reserved) (void)munmap(mapping, start - reserved);
    if (reserved + reserve > end) (void)munmap(address(end), reserved + reserve - end);
    (void)madvise(address(start), end - start, MADV_HUGEPAGE);
    static_cast<mapping_header*>(address(start))->length = end - start;
    return static_cast<unsigned char*>(address(data_start));
}

}  // namespace

bool prefault_for_writing(void* block, size_t bytes) {
    if (block == nullptr) return false;
    const uintptr_t page = page_bytes();
    const auto begin = reinterpret_cast<uintptr_t>(block);
    if (bytes > UINTPTR_MAX - begin) return false;
    // Whole pages only: the partial ones at either end may belong to other
    // blocks. Those two at most fault in when written.
    const uintptr_t first = round_up(begin, page);
    const uintptr_t end = (begin + bytes) / page * page;
    if (end <= first) return true;
    const uintptr_t first_huge = round_up(first, huge_page);
    const uintptr_t end_huge = end / huge_page * huge_page;
    // The advice splits the mapping where it starts and ends, so a block
    // that is to be resized must be advised whole: map_fresh_block does.
    if (end_huge > first_huge)
        (void)madvise(address(first_huge), end_huge - first_huge, MADV_HUGEPAGE);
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
        if (madvise(address(from), to - from, MADV_POPULATE_WRITE) != 0) populated = false;
    }
    return populated;
}

unsigned char* map_fresh_block(size_t bytes) {
    unsigned char* block = map_block(bytes == 0 ? 1 : bytes);
    // Where the kernel cannot fault them in ahead, writing the zeros they
    // hold already does.
    const size_t data = round_up(bytes == 0 ? 1 : bytes, page_bytes());
    if (block != nullptr && !prefault_for_writing(block, data)) std::memset(block, 0, data);
    return block;
}

unsigned char* remap_fresh_block(unsigned char* block, size_t bytes) {
    if (block == nullptr) return nullptr;
    const uintptr_t page = page_bytes();
    mapping_header* header = header_of(block);
    const size_t old_data = header->length - page;
    const size_t data = round_up(bytes == 0 ? 1 : bytes, page);
    if (data == old_data) return block;
    // In place when it shrinks, or when the pages after it are free.
    if (data < old_data) {
        (void)munmap(block + data, old_data - data);
        header->length = page + data;
        return block;
    }
    if (mremap(header, page + old_data, page + data, 0) != MAP_FAILED) {
        header->length = page + data;
        (void)prefault_for_writing(block + old_data, data - old_data);
        return block;
    }
    // Moved by the kernel page table by page table where it can; the huge
    // pages stay whole only if the new place has the same alignment, so the
    // new place is mapped first, on a boundary, and the block moved onto it.
    unsigned char* target = map_block(data);
    if (target == nullptr) return nullptr;
    mapping_header* target_header = header_of(target);
    const size_t length = target_header->length;
    if (mremap(header, page + old_data, length, MREMAP_MAYMOVE | MREMAP_FIXED, target_header) ==
        MAP_FAILED) {
        (void)munmap(target_header, length);
        return nullptr;
    }
    // The move brought the old header, and the old mapping's huge page advice.
    target_header->length = length;
    (void)prefault_for_writing(target + old_data, data - old_data);
    return target;
}

void unmap_fresh_block(unsigned char* block) {
    if (block == nullptr) return;
    mapping_header* header = header_of(block);
    (void)munmap(header, header->length);
}
