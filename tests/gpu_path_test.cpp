// The GPU pass on the host stand-in: the same source nvcc builds for the
// device, checked against the CPU reference.
#include "gpu/gpu_path.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "frame_fixture.h"
#include "gpu_pass_fixture.h"
#include "standin/cuda_runtime_standin.h"
#include "standin_fixture.h"

using namespace frame_fixture;
using gpu_pass_fixture::frames_of;
using gpu_pass_fixture::run_pass;
using gpu_pass_fixture::untouched;

namespace {

struct image_size {
    int width, height;
};

class GpuPassOnStandin : public ::testing::TestWithParam<image_size> {};

TEST_P(GpuPassOnStandin, EqualsTheCpuReferenceByteForByte) {
    const auto [width, height] = GetParam();
    const bytes pixels = noise_image(width, height, static_cast<uint32_t>(width * 31 + height));
    const bytes in_frame = laplacian_input_frame(pixels, width, height);
    bytes out_frame(in_frame.size(), 0);
    gpu_pass_log log;
    ASSERT_TRUE(
        cuda_standin::conv_cuda(frames_of(in_frame, &out_frame, width, height), 0, 1, {}, &log));
    ASSERT_EQ(log.seconds.size(), 1u);
    EXPECT_GE(log.seconds[0], 0.0);
    EXPECT_TRUE(log.pinned);
    EXPECT_EQ(interior_of(out_frame, width, height), cpu_laplacian(pixels, width, height));
    EXPECT_EQ(cuda_standin::live_device_allocations(), 0u);
}

// Multiples of the 16x16 block and sizes that leave a partial block, down to
// images smaller than one block in either direction.
INSTANTIATE_TEST_SUITE_P(Sizes, GpuPassOnStandin,
                         ::testing::Values(image_size{1, 1}, image_size{15, 15}, image_size{17, 33},
                                           image_size{640, 480}, image_size{3, 700},
                                           image_size{700, 3}),
                         [](const auto& info) {
                             return std::to_string(info.param.width) + "x" +
                                    std::to_string(info.param.height);
                         });

// The serial pass and the streamed one, each with the notice it gives when host
// memory cannot be page-locked.
struct pass_case {
    const char* name;
    int streams;
    int stripes;
    const char* pageable_notice;
};

class EitherPass : public ::testing::TestWithParam<pass_case> {};

// The warm-up is checked like the rest but not logged; every timed
// repetition is, with steps measured by events; the hook sees each
// repetition's own download, not what the one before left behind.
TEST_P(EitherPass, RepetitionsAreEachTimedAndEachDownloaded) {
    const pass_case& pass = GetParam();
    const int width = 45, height = 29;
    const bytes pixels = noise_image(width, height, 3);
    const bytes in_frame = laplacian_input_frame(pixels, width, height);
    const bytes expected = cpu_laplacian(pixels, width, height);
    bytes out_frame(in_frame.size(), untouched);
    std::vector<int> seen;
    // The next download must bring back what the hook spoils.
    const repetition_hook check =
        gpu_pass_fixture::checking_each(&out_frame, width, height, expected, &seen);
    gpu_pass_log log;
    ASSERT_TRUE(run_pass(frames_of(in_frame, &out_frame, width, height), pass.streams, pass.stripes,
                         1, 3, check, &log));
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3}));
    ASSERT_EQ(log.seconds.size(), 3u);
    gpu_pass_fixture::expect_steps_within_intervals(log);
}

// Page-locking refused, by a device or platform that cannot do it or for
// want of memory or permission: the pass runs with pageable copies on one
// stream, says why once, and succeeds.
struct refusal_case {
    const char* name;
    unsigned occurrence;  // of cudaHostRegister: 1 the input frame, 2 the output frame
    cuda_standin::cudaError_t error;
    const char* reason;
};

class PageLockingRefused : public ::testing::TestWithParam<std::tuple<pass_case, refusal_case>> {};

TEST_P(PageLockingRefused, FallsBackToPageableCopies) {
    const auto& [pass, refusal] = GetParam();
    const int width = 17, height = 9;
    const bytes pixels = noise_image(width, height, 5);
    const bytes in_frame = laplacian_input_frame(pixels, width, height);
    bytes out_frame(in_frame.size(), untouched);
    cuda_standin::inject_fault("cudaHostRegister", refusal.occurrence, refusal.error);
    gpu_pass_log log;
    ::testing::internal::CaptureStderr();
    const bool ok = run_pass(frames_of(in_frame, &out_frame, width, height), pass.streams,
                             pass.stripes, 0, 1, {}, &log);
    const std::string stderr_text = ::testing::internal::GetCapturedStderr();
    cuda_standin::clear_faults();
    EXPECT_TRUE(ok) << stderr_text;
    EXPECT_FALSE(log.pinned);
    EXPECT_EQ(log.streams, 1);
    EXPECT_EQ(stderr_text, std::string("laplace_bench: ") + refusal.reason +
                               "; the copies run from pageable memory" + pass.pageable_notice +
                               "\n");
    EXPECT_EQ(interior_of(out_frame, width, height), cpu_laplacian(pixels, width, height));
    EXPECT_EQ(cuda_standin::cudaGetLastError(), cuda_standin::cudaSuccess);
    EXPECT_EQ(cuda_standin::live_device_allocations(), 0u);
}

const pass_case either_pass[] = {
    pass_case{"serial", 1, 1, " and are slower"},
    pass_case{"streamed", 3, 6, ", serially on one stream instead of 3"}};

INSTANTIATE_TEST_SUITE_P(Passes, EitherPass, ::testing::ValuesIn(either_pass),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Refusals, PageLockingRefused,
    ::testing::Combine(
        ::testing::ValuesIn(either_pass),
        ::testing::Values(
            refusal_case{"not_supported", 1, cuda_standin::cudaErrorNotSupported,
                         "the device cannot page-lock host memory"},
            refusal_case{"input_out_of_memory", 1, cuda_standin::cudaErrorMemoryAllocation,
                         "cudaHostRegister (input frame): out of memory "
                         "(cudaErrorMemoryAllocation)"},
            refusal_case{"output_out_of_memory", 2, cuda_standin::cudaErrorMemoryAllocation,
                         "cudaHostRegister (output frame): out of memory "
                         "(cudaErrorMemoryAllocation)"},
            refusal_case{"not_permitted", 1, cuda_standin::cudaErrorNotPermitted,
                         "cudaHostRegister (input frame): operation not permitted "
                         "(cudaErrorNotPermitted)"})),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

// The clearing memset runs on the legacy default stream, which the device
// runs when it gets round to it. Its wait keeps it out of the timed interval
// (a slow memset does not show in the serial pass's time) and ahead of the
// streamed pass's kernels, which nothing else orders it against (a memset
// landing after the first kernel would leave the marker in the result).
struct late_memset_case {
    const char* name;
    int streams;
    unsigned memset_ms;
    bool lands_after_a_kernel;
};

class LateMemset : public ::testing::TestWithParam<late_memset_case> {
protected:
    void TearDown() override { standin_fixture::fresh_machine(); }
};

TEST_P(LateMemset, StaysOutOfTheIntervalAndTheResult) {
    const late_memset_case& c = GetParam();
    const int width = 40, height = 24;
    const bytes pixels = noise_image(width, height, 11);
    const bytes in_frame = laplacian_input_frame(pixels, width, height);
    bytes out_frame(in_frame.size(), untouched);
    cuda_standin::delay_next_memset(c.memset_ms);
    if (c.lands_after_a_kernel) cuda_standin::land_default_stream_after_next_kernel();
    gpu_pass_log log;
    ::testing::internal::CaptureStderr();
    const bool ok = run_pass(frames_of(in_frame, &out_frame, width, height), c.streams, 4, 0, 1, {},
                             &log);
    const std::string stderr_text = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ok) << stderr_text;
    EXPECT_EQ(interior_of(out_frame, width, height), cpu_laplacian(pixels, width, height));
    ASSERT_EQ(log.seconds.size(), 1u);
    EXPECT_LT(log.seconds[0] * 1e3, c.memset_ms + 0.0);
}

INSTANTIATE_TEST_SUITE_P(Passes, LateMemset,
                         ::testing::Values(late_memset_case{"serial_slow", 1, 500, false},
                                           late_memset_case{"streamed_after_kernel", 2, 500, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The kernel's offsets are int: a frame whose last byte lies past INT_MAX
// is refused before the pass, one just below it is not.
struct offset_case {
    const char* name;
    int padded_width, padded_height;
    bool fits;
};

class KernelOffsets : public ::testing::TestWithParam<offset_case> {};

TEST_P(KernelOffsets, FitTheKernelsIndexType) {
    const offset_case c = GetParam();
    EXPECT_EQ(kernel_offsets_fit(c.padded_width, c.padded_height), c.fits);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, KernelOffsets,
    ::testing::Values(offset_case{"largest_accepted_image", 16388, 16388, true},
                      offset_case{"last_byte_at_int_max_minus_1", 6, 119304647, true},
                      offset_case{"last_byte_past_int_max", 1, 715827883, false},
                      offset_case{"widest_side_by_16384", 65540, 16388, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The constant tables are readable by symbol before any kernel has run.
TEST(GpuPassOnStandin, CoefficientTablesReadBackBySymbol) {
    using namespace cuda_standin;
    int table[25] = {};
    float table_f[25] = {};
    ASSERT_EQ(cudaMemcpyFromSymbol(table, filter_laplace, sizeof table), cudaSuccess);
    ASSERT_EQ(cudaMemcpyFromSymbol(table_f, filter_laplace_f, sizeof table_f), cudaSuccess);
    int sum = 0;
    for (int i = 0; i < 25; ++i) {
        EXPECT_EQ(table[i], i == 12 ? 24 : -1) << i;
        EXPECT_EQ(table_f[i], i == 12 ? 24.0f : -1.0f) << i;
        sum += table[i];
    }
    EXPECT_EQ(sum, 0);
}

// A grid that stops one block short (as plain W/16 would) leaves device
// memory as it was allocated, and the download makes that visible.
TEST(GpuPassOnStandin, PixelsTheKernelSkipsShowThePoison) {
    using namespace cuda_standin;
    const int width = 20, height = 16, padded_width = width + 4;
    const bytes in_frame = laplacian_input_frame(noise_image(width, height, 1), width, height);
    unsigned char* device_in = nullptr;
    unsigned char* device_out = nullptr;
    ASSERT_EQ(cudaMalloc(&device_in, in_frame.size()), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&device_out, in_frame.size()), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(device_in, in_frame.data(), in_frame.size(), cudaMemcpyHostToDevice),
              cudaSuccess);
    int pw = padded_width, w = width, h = height;
    void* args[] = {&device_in, &device_out, &pw, &w, &h};
    ASSERT_EQ(cudaLaunchKernel(kernel_conv, dim3(width / 16, height / 16), dim3(16, 16), args, 0,
                               nullptr),
              cudaSuccess);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    bytes out_frame(in_frame.size(), 0);
    ASSERT_EQ(cudaMemcpy(out_frame.data(), device_out, out_frame.size(), cudaMemcpyDeviceToHost),
              cudaSuccess);
    ASSERT_EQ(cudaDeviceReset(), cudaSuccess);

    const bytes gpu = interior_of(out_frame, width, height);
    const bytes cpu = cpu_laplacian(noise_image(width, height, 1), width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const size_t at = 3 * (static_cast<size_t>(y) * width + x);
            if (x < 16) {
                ASSERT_EQ(gpu[at], cpu[at]) << x << ", " << y;
            } else {
                ASSERT_EQ(gpu[at], device_poison) << x << ", " << y;
            }
        }
    }
}

// Every runtime call on the path can fail; each failure is named, once. The
// device is left with nothing allocated and works again, unless the failure
// lost the context: then nothing can be released, every later call fails
// with it, and only a new process (here a fresh machine) gets a device back.
// Cases on streams cover the calls only the streamed pass makes.
struct injected_fault {
    const char* call;
    unsigned occurrence;
    cuda_standin::cudaError_t error;
    const char* reported;
    int streams = 1;
};

class GpuPassFault : public ::testing::TestWithParam<injected_fault> {};

TEST_P(GpuPassFault, IsReportedAndReleasesTheDevice) {
    const injected_fault fault = GetParam();
    const int width = 33, height = 17;
    const bytes in_frame = laplacian_input_frame(noise_image(width, height, 9), width, height);
    bytes out_frame(in_frame.size(), 0);
    cuda_standin::inject_fault(fault.call, fault.occurrence, fault.error);
    gpu_pass_log log;
    ::testing::internal::CaptureStderr();
    // Two repetitions; the streamed pass runs in 5 stripes.
    const bool ok =
        run_pass(frames_of(in_frame, &out_frame, width, height), fault.streams, 5, 0, 2, {}, &log);
    const std::string stderr_text = ::testing::internal::GetCapturedStderr();
    cuda_standin::clear_faults();
    EXPECT_FALSE(ok);
    EXPECT_EQ(stderr_text, std::string("laplace_bench: ") + fault.reported + ": " +
                               cuda_standin::cudaGetErrorString(fault.error) + "\n");
    const bool lost = fault.error == cuda_standin::cudaErrorIllegalAddress ||
                      fault.error == cuda_standin::cudaErrorLaunchFailure;
    EXPECT_EQ(cuda_standin::live_device_allocations() == 0, !lost);
    ::testing::internal::CaptureStderr();
    const bool next =
        run_pass(frames_of(in_frame, &out_frame, width, height), fault.streams, 5, 0, 1, {}, &log);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(next, !lost);
    standin_fixture::fresh_machine();
}

using cuda_standin::cudaErrorInvalidResourceHandle;
using cuda_standin::cudaErrorInvalidValue;
using cuda_standin::cudaErrorMemoryAllocation;
INSTANTIATE_TEST_SUITE_P(
    EveryCall, GpuPassFault,
    ::testing::Values(
        injected_fault{"cudaDeviceSetCacheConfig", 1, cudaErrorInvalidValue,
                       "cudaDeviceSetCacheConfig"},
        injected_fault{"cudaFuncGetAttributes", 1, cuda_standin::cudaErrorInvalidDeviceFunction,
                       "cudaFuncGetAttributes"},
        injected_fault{"cudaMalloc", 1, cudaErrorMemoryAllocation, "cudaMalloc (input frame)"},
        injected_fault{"cudaMalloc", 2, cudaErrorMemoryAllocation, "cudaMalloc (output frame)"},
        injected_fault{"cudaHostRegister", 1, cudaErrorInvalidValue,
                       "cudaHostRegister (input frame)"},
        injected_fault{"cudaHostRegister", 2, cuda_standin::cudaErrorHostMemoryAlreadyRegistered,
                       "cudaHostRegister (output frame)"},
        injected_fault{"cudaEventCreate", 3, cudaErrorMemoryAllocation, "cudaEventCreate"},
        injected_fault{"cudaMemset", 2, cudaErrorInvalidValue, "cudaMemset (output frame)"},
        injected_fault{"cudaMemcpy", 1, cudaErrorInvalidValue, "cudaMemcpy (upload)"},
        injected_fault{"cudaMemcpy", 3, cuda_standin::cudaErrorIllegalAddress,
                       "cudaMemcpy (upload)"},
        injected_fault{"cudaLaunchKernel", 1, cuda_standin::cudaErrorInvalidConfiguration,
                       "cudaLaunchKernel"},
        injected_fault{"cudaDeviceSynchronize", 2, cuda_standin::cudaErrorLaunchFailure,
                       "cudaDeviceSynchronize"},
        injected_fault{"cudaMemcpy", 2, cudaErrorInvalidValue, "cudaMemcpy (download)"},
        injected_fault{"cudaEventRecord", 4, cudaErrorInvalidValue, "cudaEventRecord"},
        injected_fault{"cudaEventSynchronize", 1, cuda_standin::cudaErrorLaunchFailure,
                       "cudaEventSynchronize"},
        injected_fault{"cudaEventElapsedTime", 3, cuda_standin::cudaErrorInvalidResourceHandle,
                       "cudaEventElapsedTime (download)"},
        injected_fault{"cudaEventDestroy", 1, cuda_standin::cudaErrorInvalidResourceHandle,
                       "cudaEventDestroy"},
        injected_fault{"cudaHostUnregister", 1, cuda_standin::cudaErrorHostMemoryNotRegistered,
                       "cudaHostUnregister (output frame)"},
        // The kernel alone's scratch is freed first, before the release.
        injected_fault{"cudaFree", 1, cudaErrorInvalidValue, "cudaFree (L2 flush)"},
        injected_fault{"cudaFree", 2, cudaErrorInvalidValue, "cudaFree (input frame)"},
        injected_fault{"cudaDeviceReset", 1, cuda_standin::cudaErrorInitializationError,
                       "cudaDeviceReset"},
        injected_fault{"cudaStreamCreateWithFlags", 2, cuda_standin::cudaErrorMemoryAllocation,
                       "cudaStreamCreateWithFlags", 3},
        injected_fault{"cudaEventCreate", 4, cuda_standin::cudaErrorMemoryAllocation,
                       "cudaEventCreate", 3},
        injected_fault{"cudaMemcpyAsync", 3, cudaErrorInvalidValue, "cudaMemcpyAsync (upload)", 3},
        injected_fault{"cudaMemcpyAsync", 4, cudaErrorInvalidValue, "cudaMemcpyAsync (download)",
                       3},
        injected_fault{"cudaStreamWaitEvent", 3, cudaErrorInvalidResourceHandle,
                       "cudaStreamWaitEvent", 3},
        injected_fault{"cudaLaunchKernel", 2, cuda_standin::cudaErrorLaunchFailure,
                       "cudaLaunchKernel", 3},
        injected_fault{"cudaStreamSynchronize", 2, cuda_standin::cudaErrorIllegalAddress,
                       "cudaStreamSynchronize", 3},
        injected_fault{"cudaEventElapsedTime", 4, cudaErrorInvalidResourceHandle,
                       "cudaEventElapsedTime (kernel)", 3},
        injected_fault{"cudaStreamDestroy", 1, cudaErrorInvalidResourceHandle, "cudaStreamDestroy",
                       3}),
    [](const auto& info) {
        return std::string(info.param.streams > 1 ? "streamed_" : "") + info.param.call + "_" +
               std::to_string(info.param.occurrence);
    });

}  // namespace
