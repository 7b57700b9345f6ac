#include "frame/fresh_memory.h"

#include <gtest/gtest.h>
#include <omp.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace {

// A block that starts and ends inside a page, in a mapping of untouched
// pages: what is resident after the call is what the call faulted in.
struct untouched_mapping {
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size_t pages;
    unsigned char* start;

    explicit untouched_mapping(size_t count) : pages(count) {
        void* mapping =
            mmap(nullptr, pages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        start = mapping == MAP_FAILED ? nullptr : static_cast<unsigned char*>(mapping);
    }
    ~untouched_mapping() {
        if (start != nullptr) munmap(start, pages * page);
    }
    untouched_mapping(const untouched_mapping&) = delete;
    untouched_mapping& operator=(const untouched_mapping&) = delete;

    // 'x' for a resident page, '.' for one not faulted in.
    std::string residency() const {
        std::vector<unsigned char> in_core(pages);
        if (mincore(start, pages * page, in_core.data()) != 0) return "mincore failed";
        std::string map;
        for (const unsigned char flags : in_core) map += (flags & 1) != 0 ? 'x' : '.';
        return map;
    }
};

struct threads_case {
    const char* name;
    int threads;
};

class PrefaultForWriting : public ::testing::TestWithParam<threads_case> {};

// The block is large enough to be shared out among the threads: each piece
// must meet the next with no page left out, and none may reach into the
// partial pages at either end, which other blocks may own.
TEST_P(PrefaultForWriting, FaultsInEveryWholePageOfTheBlockAndNoOther) {
    constexpr size_t block_pages = 2600;  // over 10 MB: shared out
    untouched_mapping mapping(block_pages + 4);
    ASSERT_NE(mapping.start, nullptr);
    const size_t page = mapping.page;
    unsigned char* block = mapping.start + page + 100;
    const size_t bytes = block_pages * page + 200;  // ends 300 bytes into its last page

    const int saved_threads = omp_get_max_threads();
    omp_set_num_threads(GetParam().threads);
    const bool populated = prefault_for_writing(block, bytes);
    omp_set_num_threads(saved_threads);
    if (!populated) GTEST_SKIP() << "this kernel cannot fault pages in ahead (before Linux 5.14)";

    // Pages: one untouched, the block's partial first page, its whole pages,
    // its partial last page, two untouched.
    const std::string expected = ".." + std::string(block_pages - 1, 'x') + "...";
    EXPECT_EQ(mapping.residency(), expected);
}

INSTANTIATE_TEST_SUITE_P(Threads, PrefaultForWriting,
                         ::testing::Values(threads_case{"one", 1}, threads_case{"two", 2},
                                           threads_case{"three", 3}, threads_case{"seven", 7}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

size_t page_size() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

// 'x' for each resident page of [block, block + bytes), '.' for one that is not.
std::string residency_of(const unsigned char* block, size_t bytes) {
    const size_t pages = (bytes + page_size() - 1) / page_size();
    std::vector<unsigned char> in_core(pages);
    if (mincore(const_cast<unsigned char*>(block), pages * page_size(), in_core.data()) != 0)
        return "mincore failed";
    std::string map;
    for (const unsigned char flags : in_core) map += (flags & 1) != 0 ? 'x' : '.';
    return map;
}

struct fresh_block_case {
    const char* name;
    size_t bytes;
    size_t alignment;  // of the block's start
};

void PrintTo(const fresh_block_case& c, std::ostream* os) { *os << c.name; }

class MapFreshBlock : public ::testing::TestWithParam<fresh_block_case> {};

// Zero, on its own pages, every one of them faulted in ahead of the first
// write, and on a huge page boundary when large, so that the kernel can back
// it with huge pages from its first byte.
TEST_P(MapFreshBlock, IsZeroAlignedAndFaultedIn) {
    const fresh_block_case& c = GetParam();
    unsigned char* block = map_fresh_block(c.bytes);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % c.alignment, 0u);
    EXPECT_EQ(residency_of(block, c.bytes), std::string((c.bytes + page_size() - 1) / page_size(), 'x'));
    const std::vector<unsigned char> zeros(c.bytes, 0);
    EXPECT_EQ(std::memcmp(block, zeros.data(), c.bytes), 0);
    unmap_fresh_block(block);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, MapFreshBlock,
    ::testing::Values(fresh_block_case{"one_byte", 1, 4096},
                      fresh_block_case{"pages_and_a_part", 5 * 4096 + 7, 4096},
                      fresh_block_case{"huge_pages_and_a_part", (size_t{5} << 20) + 3, size_t{2} << 20},
                      // Large enough to be faulted in by every worker thread.
                      fresh_block_case{"split_across_threads", (size_t{17} << 20) + 3, size_t{2} << 20}),
    [](const auto& info) { return std::string(info.param.name); });

struct remap_case {
    const char* name;
    size_t from;
    size_t to;
    bool pages_after_taken;  // the block cannot grow where it is
};

void PrintTo(const remap_case& c, std::ostream* os) { *os << c.name; }

class RemapFreshBlock : public ::testing::TestWithParam<remap_case> {};

// The bytes both sizes hold survive, whether the block grows in place, is
// moved or shrinks; the bytes it gains are zero and faulted in.
TEST_P(RemapFreshBlock, KeepsTheBytesAndFaultsInWhatItGains) {
    const remap_case& c = GetParam();
    unsigned char* block = map_fresh_block(c.from);
    ASSERT_NE(block, nullptr);
    for (size_t i = 0; i < c.from; ++i) block[i] = static_cast<unsigned char>(i * 7 + 1);
    const size_t span = (c.from + page_size() - 1) / page_size() * page_size();
    void* neighbour = MAP_FAILED;
    if (c.pages_after_taken) {
        neighbour = mmap(block + span, page_size(), PROT_READ,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        // EEXIST: another mapping holds the page already.
        ASSERT_TRUE(neighbour != MAP_FAILED || errno == EEXIST) << std::strerror(errno);
    }

    unsigned char* resized = remap_fresh_block(block, c.to);
    ASSERT_NE(resized, nullptr);
    if (c.pages_after_taken) {
        EXPECT_NE(resized, block);
    }
    const size_t kept = std::min(c.from, c.to);
    size_t wrong = 0;
    for (size_t i = 0; i < kept; ++i)
        if (resized[i] != static_cast<unsigned char>(i * 7 + 1)) ++wrong;
    EXPECT_EQ(wrong, 0u);
    for (size_t i = kept; i < c.to; ++i)
        if (resized[i] != 0) ++wrong;
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(residency_of(resized, c.to), std::string((c.to + page_size() - 1) / page_size(), 'x'));
    unmap_fresh_block(resized);
    if (neighbour != MAP_FAILED) munmap(neighbour, page_size());
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, RemapFreshBlock,
    ::testing::Values(remap_case{"grows_by_pages", 3 * 4096 + 5, 9 * 4096 + 1, false},
                      remap_case{"grows_past_taken_pages", 3 * 4096 + 5, 9 * 4096 + 1, true},
                      remap_case{"huge_grows_past_taken_pages", (size_t{4} << 20) + 9,
                                 (size_t{4} << 20) + 70000, true},
                      remap_case{"shrinks", 9 * 4096 + 1, 2 * 4096 + 3, false},
                      remap_case{"same_pages", 4096 + 5, 4096 + 900, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
