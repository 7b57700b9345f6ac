// What the stand-in makes of a block as a device runs it: shared memory that starts as garbage,
// threads that meet at __syncthreads (so a kernel whose barrier is dropped fails here as it
// races on a GPU), the initcheck of bytes no copy, memset or kernel wrote, and the per-kernel
// shared-memory carve-out.
#include <gtest/gtest.h>

#include <vector>

#include "standin/cuda_runtime_standin.h"
#include "standin_fixture.h"

// Kernels are compiled inside the stand-in's namespace, as the program's are, where a block's
// shared memory has its name.
namespace cuda_standin {

// Each thread puts a value in its shared word, then (with `wait`) meets the others at the
// barrier and reads its right neighbour's word.
__global__ void pass_right(unsigned* out, int wait) {
    extern __shared__ unsigned block_shared_words[];
    const unsigned t = threadIdx.x;
    block_shared_words[t] = 7 * t + 1;
    if (wait != 0) __syncthreads();
    out[blockIdx.x * blockDim.x + t] = block_shared_words[(t + 1) % blockDim.x];
}

// Each thread reads its shared word before anything wrote it.
__global__ void read_fresh_shared(unsigned* out) {
    extern __shared__ unsigned block_shared_words[];
    out[blockIdx.x * blockDim.x + threadIdx.x] = block_shared_words[threadIdx.x];
}

// Thread i copies word i through the read-only path.
__global__ void copy_words(const unsigned* in, unsigned* out) {
    out[threadIdx.x] = __ldg(in + threadIdx.x);
}

}  // namespace cuda_standin

namespace {

using namespace cuda_standin;
using standin_fixture::StandinTest;

constexpr unsigned block_threads = 64;

class BlockTest : public StandinTest {};

struct barrier_case {
    const char* name;
    int wait;
    bool right;  // every thread read its neighbour's value
};

class Barrier : public StandinTest, public ::testing::WithParamInterface<barrier_case> {};

TEST_P(Barrier, ThreadsSeeTheirNeighboursWordOnlyAfterIt) {
    const barrier_case& c = GetParam();
    const unsigned blocks = 3;
    unsigned* device = nullptr;
    ASSERT_EQ(cudaMalloc(&device, size_t{blocks} * block_threads * sizeof(unsigned)), cudaSuccess);
    int wait = c.wait;
    void* args[] = {&device, &wait};
    ASSERT_EQ(cudaLaunchKernel(pass_right, dim3(blocks), dim3(block_threads), args,
                               block_threads * sizeof(unsigned)),
              cudaSuccess);
    std::vector<unsigned> out(size_t{blocks} * block_threads);
    ASSERT_EQ(cudaMemcpy(out.data(), device, out.size() * sizeof(unsigned), cudaMemcpyDeviceToHost),
              cudaSuccess);
    unsigned right = 0;
    for (unsigned i = 0; i < out.size(); ++i) right += out[i] == 7 * ((i + 1) % block_threads) + 1;
    if (c.right) {
        EXPECT_EQ(right, out.size());
    } else {
        EXPECT_LT(right, out.size()) << "threads read words their neighbours had not written";
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, Barrier,
                         ::testing::Values(barrier_case{"with_barrier", 1, true},
                                           barrier_case{"barrier_dropped", 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BlockTest, SharedMemoryStartsAsGarbageThatDiffersFromBlockToBlock) {
    unsigned* device = nullptr;
    ASSERT_EQ(cudaMalloc(&device, size_t{2} * block_threads * sizeof(unsigned)), cudaSuccess);
    void* args[] = {&device};
    ASSERT_EQ(cudaLaunchKernel(read_fresh_shared, dim3(2), dim3(block_threads), args,
                               block_threads * sizeof(unsigned)),
              cudaSuccess);
    std::vector<unsigned> out(size_t{2} * block_threads);
    ASSERT_EQ(cudaMemcpy(out.data(), device, out.size() * sizeof(unsigned), cudaMemcpyDeviceToHost),
              cudaSuccess);
    unsigned zeros = 0;
    unsigned same = 0;
    for (unsigned t = 0; t < block_threads; ++t) {
        zeros += out[t] == 0;
        same += out[t] == out[block_threads + t];
    }
    EXPECT_EQ(zeros, 0u);
    EXPECT_LT(same, block_threads);
}

// pass_right with its barrier, launched without shared memory.
void launch_barrier_without_shared_memory() {
    unsigned* device = nullptr;
    (void)cudaMalloc(&device, block_threads * sizeof(unsigned));
    int wait = 1;
    void* args[] = {&device, &wait};
    (void)cudaLaunchKernel(pass_right, dim3(1), dim3(block_threads), args, 0);
    (void)cudaDeviceSynchronize();
}

TEST_F(BlockTest, SyncthreadsWithoutSharedMemoryEndsTheProcessSayingWhy) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(launch_barrier_without_shared_memory(),
                 "__syncthreads in a launch without dynamic shared memory");
}

// How the input words came to be before the kernel reads them all.
enum class written_by { nothing, memset, copy_of_all_but_the_last, copy, kernel };

struct initcheck_case {
    const char* name;
    written_by input;
    cudaError_t synchronise;
};

class Initcheck : public StandinTest, public ::testing::WithParamInterface<initcheck_case> {};

TEST_P(Initcheck, AKernelReadingAByteNothingWroteFails) {
    const initcheck_case& c = GetParam();
    constexpr unsigned words = 8;
    const std::vector<unsigned> host(words, 0x01020304u);
    unsigned* in = nullptr;
    unsigned* out = nullptr;
    ASSERT_EQ(cudaMalloc(&in, words * sizeof(unsigned)), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&out, words * sizeof(unsigned)), cudaSuccess);
    switch (c.input) {
        case written_by::nothing:
            break;
        case written_by::memset:
            ASSERT_EQ(cudaMemset(in, 0, words * sizeof(unsigned)), cudaSuccess);
            break;
        case written_by::copy_of_all_but_the_last:
            ASSERT_EQ(
                cudaMemcpy(in, host.data(), words * sizeof(unsigned) - 1, cudaMemcpyHostToDevice),
                cudaSuccess);
            break;
        case written_by::copy:
            ASSERT_EQ(cudaMemcpy(in, host.data(), words * sizeof(unsigned), cudaMemcpyHostToDevice),
                      cudaSuccess);
            break;
        case written_by::kernel: {
            unsigned* source = nullptr;
            ASSERT_EQ(cudaMalloc(&source, words * sizeof(unsigned)), cudaSuccess);
            ASSERT_EQ(
                cudaMemcpy(source, host.data(), words * sizeof(unsigned), cudaMemcpyHostToDevice),
                cudaSuccess);
            void* args[] = {&source, &in};
            ASSERT_EQ(cudaLaunchKernel(copy_words, dim3(1), dim3(words), args), cudaSuccess);
            break;
        }
    }
    void* args[] = {&in, &out};
    ASSERT_EQ(cudaLaunchKernel(copy_words, dim3(1), dim3(words), args), cudaSuccess);
    EXPECT_EQ(cudaDeviceSynchronize(), c.synchronise);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, Initcheck,
    ::testing::Values(initcheck_case{"fresh_allocation", written_by::nothing,
                                     cudaErrorLaunchFailure},
                      initcheck_case{"memset", written_by::memset, cudaSuccess},
                      initcheck_case{"last_byte_not_copied", written_by::copy_of_all_but_the_last,
                                     cudaErrorLaunchFailure},
                      initcheck_case{"copied", written_by::copy, cudaSuccess},
                      initcheck_case{"written_by_a_kernel", written_by::kernel, cudaSuccess}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BlockTest, SharedMemoryCarveoutIsAPercentageForAKernel) {
    EXPECT_EQ(cudaFuncSetAttribute(copy_words, cudaFuncAttributePreferredSharedMemoryCarveout, 25),
              cudaSuccess);
    EXPECT_EQ(cudaFuncSetAttribute(copy_words, cudaFuncAttributePreferredSharedMemoryCarveout,
                                   cudaSharedmemCarveoutMaxL1),
              cudaSuccess);
    EXPECT_EQ(cudaFuncSetAttribute(copy_words, cudaFuncAttributePreferredSharedMemoryCarveout, 101),
              cudaErrorInvalidValue);
    void (*no_kernel)(const unsigned*, unsigned*) = nullptr;
    EXPECT_EQ(cudaFuncSetAttribute(no_kernel, cudaFuncAttributePreferredSharedMemoryCarveout, 25),
              cudaErrorInvalidDeviceFunction);
}

}  // namespace
