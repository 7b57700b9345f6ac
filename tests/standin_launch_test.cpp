// Kernel launches on the stand-in: configuration limits, arguments, every thread once, faults
// of a kernel handed memory that is not the device's, and kernel attributes.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "standin/cuda_runtime_standin.h"
#include "standin_fixture.h"

namespace {

using namespace cuda_standin;
using standin_fixture::StandinTest;

// Incremented once per kernel thread. LaunchTest zeroes it before each test, and the configuration
// test zeroes it before each case.
std::atomic<unsigned> kernel_calls{0};

__global__ void count_call() { ++kernel_calls; }

// Counts the thread and writes the first byte of data when it is given a pointer. A null pointer
// makes it only count, which the test at the end of the fault test relies on.
__global__ void touch(unsigned char* data) {
    ++kernel_calls;
    if (data != nullptr) {
        data[0] = 1;
    }
}

// Each thread bumps the slot of its global linear index.
__global__ void mark_thread(unsigned* hits, unsigned total) {
    // Blocks are numbered with x varying fastest, then y, then z. Threads within a block are
    // numbered the same way.
    const unsigned block = (blockIdx.z * gridDim.y + blockIdx.y) * gridDim.x + blockIdx.x;
    const unsigned thread = (threadIdx.z * blockDim.y + threadIdx.y) * blockDim.x + threadIdx.x;
    // For a 7x3x3 block (63 threads), thread 0 of block 1 gets index 63, so every thread of the
    // grid maps to a distinct slot.
    const unsigned index = block * blockDim.x * blockDim.y * blockDim.z + thread;
    if (index < total) {
        ++hits[index];
    }
}

// Where a kernel's pointer argument points.
enum class Place { device, host, freed };

// Resets the counter only after the fixture has installed the fresh machine.
class LaunchTest : public StandinTest {
protected:
    void SetUp() override {
        StandinTest::SetUp();
        kernel_calls = 0;
    }
};

// shared is the dynamic shared memory size in bytes. expected is both the launch result and the
// last error.
struct LaunchCase {
    dim3 grid;
    dim3 block;
    size_t shared;
    cudaError_t expected;
};

// These cases set the limits: no dimension may be zero. Block x and y may be at most 1024 and z at
// most 64, with at most 1024 threads in total (32x33 is 1056). Grid y and z may be at most 65535,
// and shared memory at most 48 KiB. The last four cases sit exactly on those limits and must run.
const LaunchCase launch_cases[] = {
    {dim3(0, 1, 1), dim3(32), 0, cudaErrorInvalidConfiguration},
    {dim3(1, 0, 1), dim3(32), 0, cudaErrorInvalidConfiguration},
    {dim3(1, 1, 0), dim3(32), 0, cudaErrorInvalidConfiguration},
    {dim3(2), dim3(0, 1, 1), 0, cudaErrorInvalidConfiguration},
    {dim3(2), dim3(1025), 0, cudaErrorInvalidConfiguration},
    {dim3(2), dim3(1, 1025, 1), 0, cudaErrorInvalidConfiguration},
    {dim3(2), dim3(1, 1, 65), 0, cudaErrorInvalidConfiguration},
    {dim3(2), dim3(32, 33, 1), 0, cudaErrorInvalidConfiguration},
    {dim3(1, 65536, 1), dim3(1), 0, cudaErrorInvalidConfiguration},
    {dim3(1, 1, 65536), dim3(1), 0, cudaErrorInvalidConfiguration},
    {dim3(2), dim3(1), size_t{48} * 1024 + 1, cudaErrorInvalidConfiguration},
    {dim3(2), dim3(1024), size_t{48} * 1024, cudaSuccess},
    {dim3(2), dim3(1, 1024, 1), 0, cudaSuccess},
    {dim3(2), dim3(16, 1, 64), 0, cudaSuccess},
    {dim3(1, 65535, 1), dim3(1), 0, cudaSuccess},
};

TEST_F(LaunchTest, LaunchConfigurationLimits) {
    for (const LaunchCase& c : launch_cases) {
        SCOPED_TRACE(::testing::Message() << "grid " << c.grid.x << "x" << c.grid.y << "x"
                                          << c.grid.z << " block " << c.block.x << "x" << c.block.y
                                          << "x" << c.block.z << " shared " << c.shared);
        kernel_calls = 0;
        // A null argument array is accepted here because count_call takes no parameters, unlike
        // touch below.
        EXPECT_EQ(cudaLaunchKernel(count_call, c.grid, c.block, nullptr, c.shared), c.expected);
        EXPECT_EQ(cudaGetLastError(), c.expected);
        // Launches are counted only after synchronising, so a successful launch whose threads have
        // not yet run is not miscounted.
        ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        // For example, grid 2 with block 1024 gives 2048 expected increments, and a refused launch
        // gives none.
        const unsigned threads = c.grid.x * c.grid.y * c.grid.z * c.block.x * c.block.y * c.block.z;
        EXPECT_EQ(kernel_calls, c.expected == cudaSuccess ? threads : 0u);
    }
}

TEST_F(LaunchTest, LaunchRejectsMissingKernelArgumentsAndUnknownStreams) {
    unsigned char* data = nullptr;
    void* args[] = {&data};
    void* missing[] = {nullptr};
    void (*no_kernel)(unsigned char*) = nullptr;
    // A null kernel, a null argument array for a kernel that takes a parameter, and a null entry
    // in that array are all refused as invalid values. A stream handle the runtime never issued is
    // refused as an invalid resource handle.
    EXPECT_EQ(cudaLaunchKernel(no_kernel, dim3(1), dim3(1), args), cudaErrorInvalidValue);
    EXPECT_EQ(cudaLaunchKernel(touch, dim3(1), dim3(1), nullptr), cudaErrorInvalidValue);
    EXPECT_EQ(cudaLaunchKernel(touch, dim3(1), dim3(1), missing), cudaErrorInvalidValue);
    EXPECT_EQ(
        cudaLaunchKernel(touch, dim3(1), dim3(1), args, 0, reinterpret_cast<cudaStream_t>(&data)),
        cudaErrorInvalidResourceHandle);
    EXPECT_EQ(kernel_calls, 0u);
}

TEST_F(LaunchTest, OddGridRunsEveryThreadExactlyOnce) {
    const dim3 grid(3, 5, 2);
    const dim3 block(7, 3, 3);
    // 630 threads in all. The 16 spare slots must stay zero.
    const unsigned total = 3 * 5 * 2 * 7 * 3 * 3;
    const unsigned slots = total + 16;  // slack to catch indices past the grid
    std::vector<unsigned> hits(slots, 0);
    unsigned* device = nullptr;
    ASSERT_EQ(cudaMalloc(&device, slots * sizeof(unsigned)), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(device, hits.data(), slots * sizeof(unsigned), cudaMemcpyHostToDevice),
              cudaSuccess);
    // The guard is given slots rather than total, so the kernel's own check cannot hide an index
    // beyond the grid.
    unsigned limit = slots;
    void* args[] = {&device, &limit};
    ASSERT_EQ(cudaLaunchKernel(mark_thread, grid, block, args), cudaSuccess);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(hits.data(), device, slots * sizeof(unsigned), cudaMemcpyDeviceToHost),
              cudaSuccess);
    for (unsigned i = 0; i < slots; ++i) {
        ASSERT_EQ(hits[i], i < total ? 1u : 0u) << "slot " << i;
    }
}

TEST_F(LaunchTest, KernelGivenANonDevicePointerFaultsAtSynchronise) {
    unsigned char host[8] = {};
    const struct {
        const char* what;
        Place place;
        size_t offset;
    } cases[] = {{"host", Place::host, 0},
                 {"freed", Place::freed, 0},
                 {"one past the end", Place::device, sizeof host}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a reset device and counter, so earlier allocations cannot overlap
        // the freed block.
        ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
        kernel_calls = 0;
        unsigned char* device = nullptr;
        unsigned char* freed = nullptr;
        ASSERT_EQ(cudaMalloc(&device, sizeof host), cudaSuccess);
        ASSERT_EQ(cudaMalloc(&freed, sizeof host), cudaSuccess);
        ASSERT_EQ(cudaFree(freed), cudaSuccess);  // nothing is allocated after, so no reuse
        // The "one past the end" case is device + 8, just beyond the 8-byte allocation.
        unsigned char* argument = c.place == Place::host    ? host
                                  : c.place == Place::freed ? freed
                                                            : device + c.offset;
        void* args[] = {&argument};
        // The launch itself succeeds. The kernel body does not run and the host bytes stay
        // untouched, and the fault appears only at the synchronise.
        EXPECT_EQ(cudaLaunchKernel(touch, dim3(1), dim3(1), args), cudaSuccess);
        EXPECT_EQ(kernel_calls, 0u);
        EXPECT_EQ(host[0], 0);
        EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorIllegalAddress);
        // The fault sticks, through a reset, until the process ends (a fresh machine here).
        EXPECT_EQ(cudaMemcpy(host, device, sizeof host, cudaMemcpyDeviceToHost),
                  cudaErrorIllegalAddress);
        EXPECT_EQ(cudaDeviceReset(), cudaErrorIllegalAddress);
        EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorIllegalAddress);
        // Only a fresh machine clears the sticky fault, after which synchronising succeeds again.
        standin_fixture::fresh_machine();
        EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    }
    // A null pointer is not a fault: touch skips the write, so it runs once and synchronising
    // succeeds.
    unsigned char* none = nullptr;
    void* args[] = {&none};
    EXPECT_EQ(cudaLaunchKernel(touch, dim3(1), dim3(1), args), cudaSuccess);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(kernel_calls, 1u);
}

TEST_F(LaunchTest, FunctionAttributesDescribeTheKernelOnThisDevice) {
    // With compute capability 8.6, binaryVersion and ptxVersion are both major * 10 + minor, which
    // is 86.
    standin_machine machine = default_machine();
    machine.devices[0].major = 8;
    machine.devices[0].minor = 6;
    standin_fixture::fresh_machine(machine);
    cudaFuncAttributes attributes{};
    ASSERT_EQ(cudaFuncGetAttributes(&attributes, touch), cudaSuccess);
    EXPECT_EQ(attributes.maxThreadsPerBlock, 1024);
    EXPECT_EQ(attributes.binaryVersion, 86);
    EXPECT_EQ(attributes.ptxVersion, 86);
    EXPECT_GT(attributes.numRegs, 0);
    void (*no_kernel)(unsigned char*) = nullptr;
    // A null kernel gives cudaErrorInvalidDeviceFunction here, whereas cudaLaunchKernel refuses it
    // as an invalid value.
    EXPECT_EQ(cudaFuncGetAttributes(&attributes, no_kernel), cudaErrorInvalidDeviceFunction);
    EXPECT_EQ(cudaFuncGetAttributes(nullptr, touch), cudaErrorInvalidValue);
}

}  // namespace
