// The call trace. A program of its own: the stand-in reads LAPLACE_BENCH_STANDIN_TRACE once, at
// its first use, so the variable is set before main.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "standin/cuda_runtime_standin.h"
#include "standin_fixture.h"

namespace {

using namespace cuda_standin;

struct trace_file {
    std::string path;
    trace_file() {
        // mkstemp needs a writable name ending in XXXXXX and rewrites those six characters in
        // place, which is why it gets the string's own buffer through data().
        std::string name =
            (std::filesystem::temp_directory_path() / "standin_trace_XXXXXX").string();
        const int fd = mkstemp(name.data());
        // Any failure aborts, because this runs before main, where no test can report it; perror
        // adds the errno text.
        if (fd < 0 || close(fd) != 0 ||
            setenv("LAPLACE_BENCH_STANDIN_TRACE", name.c_str(), 1) != 0) {
            std::perror("standin_trace_test: trace file");
            std::abort();
        }
        path = name;
    }
    ~trace_file() { std::remove(path.c_str()); }

    // Reads the whole file on every call, so the count covers every line traced since the program
    // started; getline drops each newline.
    std::vector<std::string> lines() const {
        std::ifstream in(path);
        std::vector<std::string> result;
        for (std::string line; std::getline(in, line);) {
            result.push_back(line);
        }
        return result;
    }

    // The lines written after the first `before`.
    std::vector<std::string> lines_since(size_t before) const {
        const std::vector<std::string> all = lines();
        // A file with fewer lines than `before` yields an empty list, which then fails the
        // comparison instead of making an iterator past the end.
        if (all.size() < before) return {};
        return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before),
                                        all.end());
    }
};

const trace_file trace;

// The kernel only has to launch; it writes the first byte of the buffer it is given.
__global__ void touch(unsigned char* data) { data[0] = 1; }

class StandinTrace : public standin_fixture::StandinTest {};

TEST_F(StandinTrace, OneLinePerCallWithContextAndModuleEvents) {
    // Earlier tests in this program have already traced lines, so only the lines after this count
    // are compared.
    const size_t before = trace.lines().size();

    int count = 0;
    unsigned char* device = nullptr;
    unsigned char host[64] = {};
    // cudaLaunchKernel takes an array with one pointer to each kernel argument, so this holds the
    // address of `device`, not the device pointer itself.
    void* args[] = {&device};
    EXPECT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
    EXPECT_EQ(cudaMalloc(&device, sizeof host), cudaSuccess);
    EXPECT_EQ(cudaMemcpy(device, host, sizeof host, cudaMemcpyHostToDevice), cudaSuccess);
    EXPECT_EQ(cudaLaunchKernel(touch, dim3(2), dim3(8, 4), args), cudaSuccess);
    // Asks for 65 bytes (sizeof host + 1) from a 64-byte allocation; the call is expected to fail,
    // and the failure is traced like any result.
    EXPECT_EQ(cudaMemcpy(host, device, sizeof host + 1, cudaMemcpyDeviceToHost),
              cudaErrorInvalidValue);
    EXPECT_EQ(cudaFree(device), cudaSuccess);
    EXPECT_EQ(cudaDeviceReset(), cudaSuccess);

    ASSERT_GE(trace.lines().size(), before);
    // Each call's own line follows the events it caused: context-create comes just before
    // cudaMalloc's line, module-load before the first launch, and module-unload and
    // context-destroy before cudaDeviceReset's line.
    const std::vector<std::string> expected = {
        "cudaGetDeviceCount -> cudaSuccess",
        "context-create",
        "cudaMalloc 64 bytes -> cudaSuccess",
        "cudaMemcpy 64 bytes HostToDevice -> cudaSuccess",
        "module-load",
        "cudaLaunchKernel grid 2x1x1 block 8x4x1 shared 0 -> cudaSuccess",
        "cudaMemcpy 65 bytes DeviceToHost -> cudaErrorInvalidValue",
        "cudaFree -> cudaSuccess",
        "module-unload",
        "context-destroy",
        "cudaDeviceReset -> cudaSuccess",
    };
    EXPECT_EQ(trace.lines_since(before), expected);
}

// The asynchronous calls name the stream they queue work on; the legacy default stream is 0.
TEST_F(StandinTrace, AsynchronousCallsNameTheirStream) {
    unsigned char* device = nullptr;
    unsigned char host[64] = {};
    void* args[] = {&device};
    cudaStream_t stream = nullptr;
    cudaEvent_t event = nullptr;
    ASSERT_EQ(cudaMalloc(&device, sizeof host), cudaSuccess);
    ASSERT_EQ(cudaHostRegister(host, sizeof host, cudaHostRegisterDefault), cudaSuccess);
    // Counted after the allocation and the registration, so their trace lines are not in the
    // expected list.
    const size_t before = trace.lines().size();

    EXPECT_EQ(cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking), cudaSuccess);
    EXPECT_EQ(cudaEventCreate(&event), cudaSuccess);
    EXPECT_EQ(cudaMemcpyAsync(device, host, sizeof host, cudaMemcpyHostToDevice, stream),
              cudaSuccess);
    EXPECT_EQ(cudaEventRecord(event, stream), cudaSuccess);
    // A null stream is the legacy default stream, which the trace names stream 0.
    EXPECT_EQ(cudaStreamWaitEvent(nullptr, event, 0), cudaSuccess);
    EXPECT_EQ(cudaLaunchKernel(touch, dim3(1), dim3(1), args, 0, stream), cudaSuccess);
    EXPECT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
    EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
    EXPECT_EQ(cudaDeviceReset(), cudaSuccess);

    ASSERT_GE(trace.lines().size(), before);
    // Handles are never reused: the process's first stream is 3, its first event 1.
    const std::vector<std::string> expected = {
        "cudaStreamCreateWithFlags flags 0x1 stream 3 -> cudaSuccess",
        "cudaEventCreate event 1 -> cudaSuccess",
        "cudaMemcpyAsync 64 bytes HostToDevice stream 3 -> cudaSuccess",
        "cudaEventRecord event 1 stream 3 -> cudaSuccess",
        "cudaStreamWaitEvent event 1 flags 0x0 stream 0 -> cudaSuccess",
        "module-load",
        "cudaLaunchKernel grid 1x1x1 block 1x1x1 shared 0 stream 3 -> cudaSuccess",
        "cudaStreamSynchronize stream 3 -> cudaSuccess",
        "cudaStreamDestroy stream 3 -> cudaSuccess",
        "module-unload",
        "context-destroy",
        "cudaDeviceReset -> cudaSuccess",
    };
    EXPECT_EQ(trace.lines_since(before), expected);
}

// The whole of stderr must be that one line, so the second call must not report the unopenable
// file again; both calls must still succeed for the exit code to be 0.
TEST(StandinTraceDeathTest, UnopenableFileIsReportedOnceAndTheRunGoesOn) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process that has not traced yet
    EXPECT_EXIT(
        {
            setenv("LAPLACE_BENCH_STANDIN_TRACE", "/nonexistent-directory/trace", 1);
            unsetenv("CUDA_VISIBLE_DEVICES");
            int count = 0;
            const bool ran =
                cudaGetDeviceCount(&count) == cudaSuccess && cudaFree(nullptr) == cudaSuccess;
            std::exit(ran ? 0 : 1);
        },
        ::testing::ExitedWithCode(0),
        "^laplace_bench: LAPLACE_BENCH_STANDIN_TRACE: /nonexistent-directory/trace: "
        "No such file or directory\n$");
}

}  // namespace
