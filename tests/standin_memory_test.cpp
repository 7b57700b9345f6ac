// The stand-in's device memory: allocations, copies, memset, host registration, symbol copies,
// and the guard pages that make a kernel die on the first byte past its buffer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "standin/cuda_runtime_standin.h"
#include "standin_fixture.h"

namespace {

using namespace cuda_standin;
using standin_fixture::StandinTest;

// Where one side of a copy points.
enum class Place { device, host, freed, null };

// One cudaMemcpy call to make. The test turns dst and src into pointers afresh for each case, and
// the call must return expected, which cudaGetLastError must then also report.
struct CopyCase {
    const char* what;
    Place dst;
    Place src;
    size_t count;
    cudaMemcpyKind kind;
    cudaError_t expected;
};

// Each device block is this size. The host buffer is twice as large, so a count of copy_size + 1
// fits on the host side and only the device side runs past its end.
constexpr size_t copy_size = 64;

// Every case must fail. "past the end inferred" checks that a cudaMemcpyDefault copy, whose
// direction comes from the pointers, still has its device range checked. The kind 5 lies past
// cudaMemcpyDefault (4), the last valid kind, so it gets the direction error rather than the value
// error.
const CopyCase bad_copies[] = {
    {"wrong direction", Place::host, Place::device, copy_size, cudaMemcpyHostToDevice,
     cudaErrorInvalidValue},
    {"past the end", Place::host, Place::device, copy_size + 1, cudaMemcpyDeviceToHost,
     cudaErrorInvalidValue},
    {"past the end inferred", Place::host, Place::device, copy_size + 1, cudaMemcpyDefault,
     cudaErrorInvalidValue},
    {"host pointer as device", Place::device, Place::host, copy_size, cudaMemcpyDeviceToDevice,
     cudaErrorInvalidValue},
    {"device pointer as host", Place::host, Place::device, copy_size, cudaMemcpyHostToHost,
     cudaErrorInvalidValue},
    {"freed pointer", Place::host, Place::freed, copy_size, cudaMemcpyDeviceToHost,
     cudaErrorInvalidValue},
    {"null host pointer", Place::null, Place::device, copy_size, cudaMemcpyDeviceToHost,
     cudaErrorInvalidValue},
    {"invalid kind", Place::host, Place::device, copy_size, static_cast<cudaMemcpyKind>(5),
     cudaErrorInvalidMemcpyDirection},
};

TEST_F(StandinTest, BadCopiesFailWithoutCopying) {
    for (const CopyCase& c : bad_copies) {
        SCOPED_TRACE(c.what);
        void* device = nullptr;
        void* freed = nullptr;
        ASSERT_EQ(cudaMalloc(&device, copy_size), cudaSuccess);
        // The block is allocated and then freed at once, so freed holds an address that was a live
        // base and no longer is.
        ASSERT_EQ(cudaMalloc(&freed, copy_size), cudaSuccess);
        ASSERT_EQ(cudaFree(freed), cudaSuccess);
        // The 0x11 fill is the marker: if any byte of a refused copy were written, the comparison
        // after the call would catch it.
        std::vector<unsigned char> host(2 * copy_size, 0x11);
        const auto where = [&](Place place) -> void* {
            switch (place) {
                case Place::device:
                    return device;
                case Place::host:
                    return host.data();
                case Place::freed:
                    return freed;
                case Place::null:
                    return nullptr;
            }
            // Reached only if place holds a value outside the four enumerators.
            return nullptr;
        };
        EXPECT_EQ(cudaMemcpy(where(c.dst), where(c.src), c.count, c.kind), c.expected);
        // The failing call must also leave its error as the thread's last error.
        EXPECT_EQ(cudaGetLastError(), c.expected);
        EXPECT_EQ(host, std::vector<unsigned char>(2 * copy_size, 0x11));
        // The block is freed in every iteration, so no allocation carries over into the next case.
        ASSERT_EQ(cudaFree(device), cudaSuccess);
    }
}

TEST_F(StandinTest, CopiesRoundTripInBothExplicitAndInferredDirections) {
    for (cudaMemcpyKind kind : {cudaMemcpyHostToDevice, cudaMemcpyDefault}) {
        // The inferred pass copies back with cudaMemcpyDefault as well, so both directions are
        // inferred. The explicit pass names cudaMemcpyDeviceToHost.
        const cudaMemcpyKind back = kind == cudaMemcpyDefault ? kind : cudaMemcpyDeviceToHost;
        std::vector<unsigned char> in(copy_size), out(copy_size);
        for (size_t i = 0; i < in.size(); ++i) {
            // The byte keeps i * 7 modulo 256; for example i = 40 gives 280 - 256 = 24. A copy
            // that did nothing would leave out as zeros and fail the comparison.
            in[i] = static_cast<unsigned char>(i * 7);
        }
        unsigned char* device = nullptr;
        ASSERT_EQ(cudaMalloc(&device, copy_size), cudaSuccess);
        EXPECT_EQ(cudaMemcpy(device, in.data(), copy_size, kind), cudaSuccess);
        EXPECT_EQ(cudaMemcpy(out.data(), device, copy_size, back), cudaSuccess);
        EXPECT_EQ(out, in);
        EXPECT_EQ(cudaFree(device), cudaSuccess);
    }
}

// Every byte of a fresh block, whatever its size, is the poison byte; a size that is a multiple
// of 256 gets the 256-byte alignment the real runtime always gives.
TEST_F(StandinTest, FreshDeviceMemoryReadsBackAsPoison) {
    // The sizes are one byte, under a 4096-byte page, exactly a page, one byte over, and 65792, a
    // multiple of 256 that is not a power of two.
    for (size_t size : {size_t{1}, size_t{1000}, size_t{4096}, size_t{4097}, size_t{65536 + 256}}) {
        SCOPED_TRACE(size);
        unsigned char* device = nullptr;
        ASSERT_EQ(cudaMalloc(&device, size), cudaSuccess);
        // Only 4096 and 65792 have their alignment checked. Sizes 1, 1000 and 4097 are not
        // multiples of 256, so they take no alignment check.
        if (size % 256 == 0) {
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(device) % 256, 0u);
        }
        std::vector<unsigned char> host(size, 0);
        ASSERT_EQ(cudaMemcpy(host.data(), device, size, cudaMemcpyDeviceToHost), cudaSuccess);
        EXPECT_EQ(host, std::vector<unsigned char>(size, device_poison));
        ASSERT_EQ(cudaFree(device), cudaSuccess);
    }
}

TEST_F(StandinTest, MallocHandlesZeroImpossibleAndNullRequests) {
    // The pointer starts at a non-null value, its own address, so the next check proves that a
    // zero-byte request writes null instead of leaving the pointer as it was.
    void* device = &device;
    EXPECT_EQ(cudaMalloc(&device, 0), cudaSuccess);
    EXPECT_EQ(device, nullptr);
    // Both requests are larger than device memory. The final count of zero shows that none of the
    // five calls left a block behind.
    EXPECT_EQ(cudaMalloc(&device, SIZE_MAX), cudaErrorMemoryAllocation);
    EXPECT_EQ(cudaMalloc(&device, device_memory_bytes + 1), cudaErrorMemoryAllocation);
    EXPECT_EQ(cudaMalloc(static_cast<void**>(nullptr), 16), cudaErrorInvalidValue);
    EXPECT_EQ(live_device_allocations(), 0u);
}

// cudaFree accepts only null or the exact base of a live block. An interior address, a host
// address and a second free of the same base are all refused.
TEST_F(StandinTest, FreeRejectsAnythingButALiveBase) {
    unsigned char* device = nullptr;
    ASSERT_EQ(cudaMalloc(&device, copy_size), cudaSuccess);
    int host = 0;
    EXPECT_EQ(cudaFree(nullptr), cudaSuccess);
    EXPECT_EQ(cudaFree(device + 1), cudaErrorInvalidValue);
    EXPECT_EQ(cudaFree(&host), cudaErrorInvalidValue);
    EXPECT_EQ(cudaFree(device), cudaSuccess);
    EXPECT_EQ(cudaFree(device), cudaErrorInvalidValue);
    EXPECT_EQ(live_device_allocations(), 0u);
}

TEST_F(StandinTest, MemsetFillsExactlyItsRange) {
    const size_t size = 100;
    unsigned char* device = nullptr;
    ASSERT_EQ(cudaMalloc(&device, size), cudaSuccess);
    // Only the low byte of the value counts.
    ASSERT_EQ(cudaMemset(device + 10, 0x13C, 50), cudaSuccess);
    std::vector<unsigned char> host(size, 0);
    ASSERT_EQ(cudaMemcpy(host.data(), device, size, cudaMemcpyDeviceToHost), cudaSuccess);
    for (size_t i = 0; i < size; ++i) {
        // Bytes 10 through 59 hold the low byte 0x3C, and the rest stay poison. A write before
        // offset 10 or from offset 60 on would show here.
        ASSERT_EQ(host[i], i >= 10 && i < 60 ? 0x3C : device_poison) << i;
    }
}

// device + 1 with copy_size bytes runs exactly one byte past the block. A count of zero at null is
// the only case that succeeds.
TEST_F(StandinTest, MemsetOutsideOneAllocationFailsAndWritesNothing) {
    unsigned char* device = nullptr;
    unsigned char* freed = nullptr;
    ASSERT_EQ(cudaMalloc(&device, copy_size), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&freed, copy_size), cudaSuccess);
    ASSERT_EQ(cudaFree(freed), cudaSuccess);
    std::vector<unsigned char> host(copy_size, 0x11);
    const struct {
        const char* what;
        void* at;
        size_t count;
        cudaError_t expected;
    } cases[] = {
        {"host memory", host.data(), copy_size, cudaErrorInvalidValue},
        {"past the end", device + 1, copy_size, cudaErrorInvalidValue},
        {"freed", freed, copy_size, cudaErrorInvalidValue},
        {"null", nullptr, copy_size, cudaErrorInvalidValue},
        {"nothing at null", nullptr, 0, cudaSuccess},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(cudaMemset(c.at, 0, c.count), c.expected);
    }
    EXPECT_EQ(host, std::vector<unsigned char>(copy_size, 0x11));
    std::vector<unsigned char> read(copy_size, 0);
    ASSERT_EQ(cudaMemcpy(read.data(), device, copy_size, cudaMemcpyDeviceToHost), cudaSuccess);
    // The block still reads as poison, so the past-the-end memset wrote none of the bytes that did
    // lie inside it.
    EXPECT_EQ(read, std::vector<unsigned char>(copy_size, device_poison));
}

// The driver locks whole pages: a range is refused when it shares a page with another
// registration, even with no byte in common.
TEST_F(StandinTest, HostRegistrationChecksRangesByWholePages) {
    // Every case starts with bytes [64, 128) of the buffer's second page registered.
    const auto page = static_cast<std::ptrdiff_t>(sysconf(_SC_PAGESIZE));
    // Three page-aligned pages make the second page a whole page of its own with a neighbour on
    // each side. The aligned_alloc size 3 * page is a multiple of the alignment, as that call
    // requires.
    std::unique_ptr<unsigned char, decltype(&std::free)> buffer(
        static_cast<unsigned char*>(
            std::aligned_alloc(static_cast<size_t>(page), 3 * static_cast<size_t>(page))),
        &std::free);
    ASSERT_NE(buffer, nullptr);
    unsigned char* host = buffer.get();
    unsigned char* device = nullptr;
    const struct {
        const char* what;
        bool unregister;
        Place place;
        // The registered range is offsets 64 to 127 of the second page. "same page before" [0, 64)
        // and "same page after" [128, 136) share no byte with it, yet they are refused because
        // they share its page. "page before" covers the whole first page and "page after" starts
        // the third page, so both succeed.
        std::ptrdiff_t offset;  // from the start of the second page
        size_t size;
        unsigned flags;
        cudaError_t expected;
    } cases[] = {
        {"inside", false, Place::host, 96, 8, 0, cudaErrorHostMemoryAlreadyRegistered},
        {"overlaps start", false, Place::host, 32, 64, 0, cudaErrorHostMemoryAlreadyRegistered},
        {"overlaps end", false, Place::host, 127, 8, 0, cudaErrorHostMemoryAlreadyRegistered},
        {"covers", false, Place::host, 0, 256, 0, cudaErrorHostMemoryAlreadyRegistered},
        {"same page before", false, Place::host, 0, 64, 0, cudaErrorHostMemoryAlreadyRegistered},
        {"same page after", false, Place::host, 128, 8, 0, cudaErrorHostMemoryAlreadyRegistered},
        {"page before", false, Place::host, -page, static_cast<size_t>(page), 0, cudaSuccess},
        {"page after", false, Place::host, page, 8, 0, cudaSuccess},
        {"null", false, Place::null, 0, 8, 0, cudaErrorInvalidValue},
        {"empty", false, Place::host, 0, 0, 0, cudaErrorInvalidValue},
        {"unknown flag", false, Place::host, 0, 8, 0x100, cudaErrorInvalidValue},
        {"device memory", false, Place::device, 0, 8, 0, cudaErrorInvalidValue},
        {"unregister base", true, Place::host, 64, 0, 0, cudaSuccess},
        {"unregister page start", true, Place::host, 0, 0, 0, cudaErrorHostMemoryNotRegistered},
        {"unregister interior", true, Place::host, 65, 0, 0, cudaErrorHostMemoryNotRegistered},
        {"unregister null", true, Place::null, 0, 0, 0, cudaErrorHostMemoryNotRegistered},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The reset drops the previous case's registrations and allocation, so every case starts
        // from one registration and one block.
        ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
        ASSERT_EQ(cudaMalloc(&device, 64), cudaSuccess);
        ASSERT_EQ(cudaHostRegister(host + page + 64, 64, cudaHostRegisterDefault), cudaSuccess);
        unsigned char* pointer = c.place == Place::host     ? host + page + c.offset
                                 : c.place == Place::device ? device
                                                            : nullptr;
        const cudaError_t status =
            c.unregister ? cudaHostUnregister(pointer) : cudaHostRegister(pointer, c.size, c.flags);
        EXPECT_EQ(status, c.expected);
    }
    // The last case's registration is dropped before the unique_ptr frees the buffer at the end of
    // scope.
    ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
}

TEST_F(StandinTest, SymbolCopiesStayInsideTheSymbol) {
    const int symbol[4] = {10, 20, 30, 40};  // stands for a __constant__ array
    int read[4] = {};
    const struct {
        size_t count;
        size_t offset;
        cudaMemcpyKind kind;
        cudaError_t expected;
    } cases[] = {
        {sizeof symbol, 0, cudaMemcpyDeviceToHost, cudaSuccess},
        {3 * sizeof(int), sizeof(int), cudaMemcpyDeviceToHost, cudaSuccess},
        {sizeof symbol, sizeof(int), cudaMemcpyDeviceToHost, cudaErrorInvalidValue},
        {sizeof symbol + 1, 0, cudaMemcpyDeviceToHost, cudaErrorInvalidValue},
        {1, SIZE_MAX, cudaMemcpyDeviceToHost, cudaErrorInvalidValue},
        {sizeof symbol, 0, cudaMemcpyHostToDevice, cudaErrorInvalidMemcpyDirection},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "count " << c.count << " offset " << c.offset << " kind " << c.kind);
        const int fill[4] = {9, 9, 9, 9};
        std::memcpy(read, fill, sizeof read);
        ASSERT_EQ(cudaMemcpyFromSymbol(read, symbol, c.count, c.offset, c.kind), c.expected);
        // A failed copy changes nothing; a good one moves exactly its bytes.
        const size_t moved = c.expected == cudaSuccess ? c.count / sizeof(int) : 0;
        const size_t first = c.offset / sizeof(int);
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(read[i], i < moved ? symbol[first + i] : fill[i]) << i;
        }
    }
    // Device memory on the other side: only with a kind that says so.
    int* device = nullptr;
    ASSERT_EQ(cudaMalloc(&device, sizeof symbol), cudaSuccess);
    // Without a kind the call copies device to host, so a device destination is refused until
    // cudaMemcpyDeviceToDevice is given.
    EXPECT_EQ(cudaMemcpyFromSymbol(device, symbol, sizeof symbol), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemcpyFromSymbol(device, symbol, sizeof symbol, 0, cudaMemcpyDeviceToDevice),
              cudaSuccess);
    ASSERT_EQ(cudaMemcpy(read, device, sizeof read, cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(std::memcmp(read, symbol, sizeof read), 0);
}

__global__ void copy_byte(const unsigned char* from, unsigned char* to, unsigned from_at,
                          unsigned to_at) {
    to[to_at] = from[from_at];
}

// Copies one byte in a kernel launched as the GPU pass launches its own.
cudaError_t copy_in_kernel(size_t from_size, size_t to_size, unsigned from_at, unsigned to_at) {
    unsigned char* from = nullptr;
    unsigned char* to = nullptr;
    // Either failed allocation is reported as cudaErrorMemoryAllocation.
    if (cudaMalloc(&from, from_size) != cudaSuccess || cudaMalloc(&to, to_size) != cudaSuccess) {
        return cudaErrorMemoryAllocation;
    }
    void* args[] = {&from, &to, &from_at, &to_at};
    // A launch error is returned as it is; otherwise the synchronise makes the kernel run and
    // surfaces any fault it caused.
    if (const cudaError_t status = cudaLaunchKernel(copy_byte, dim3(1), dim3(1), args)) {
        return status;
    }
    return cudaDeviceSynchronize();
}

TEST_F(StandinTest, KernelReachesTheLastByteOfEachBuffer) {
    for (unsigned size : {1u, 1000u, 4096u}) {
        SCOPED_TRACE(size);
        // Index size - 1 is the last byte of each block, so it must be reachable with no fault.
        EXPECT_EQ(copy_in_kernel(size, size, size - 1, size - 1), cudaSuccess);
    }
}

struct overrun {
    const char* what;
    unsigned size;
    // The kernel reads or writes index size, one byte past the end.
    bool write;  // past the destination rather than the source
};

class GuardPage : public StandinTest, public ::testing::WithParamInterface<overrun> {};

// One byte past the end, whether the size is a whole number of pages or not, is one byte too far.
TEST_P(GuardPage, KernelTouchingOneBytePastItsBufferDies) {
    // The threadsafe style re-executes the test binary for the death test, so the crash happens in
    // a child process started from a clean state.
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // the kernel runs on OpenMP threads
    const overrun o = GetParam();
    // A read overrun copies from index size into index 0; a write overrun copies from index 0 into
    // index size. Sizes 1 and 1000 are not multiples of 4096, while 4096 and 8192 are.
    const unsigned from_at = o.write ? 0 : o.size;
    const unsigned to_at = o.write ? o.size : 0;
    EXPECT_DEATH(copy_in_kernel(o.size, o.size, from_at, to_at), "");
}

INSTANTIATE_TEST_SUITE_P(Sizes, GuardPage,
                         ::testing::Values(overrun{"read", 1, false}, overrun{"read", 1000, false},
                                           overrun{"read", 4096, false},
                                           overrun{"write", 1000, true},
                                           overrun{"write", 8192, true}),
                         [](const auto& info) {
                             // The size is appended because "read" appears three times; names such
                             // as read_1000 and write_8192 keep every test name unique.
                             return std::string(info.param.what) + "_" +
                                    std::to_string(info.param.size);
                         });

}  // namespace
