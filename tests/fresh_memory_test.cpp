#include "frame/fresh_memory.h"

#include <gtest/gtest.h>
#include <omp.h>
#include <sys/mman.h>
#include <unistd.h>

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
