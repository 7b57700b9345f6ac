// The mapped (zero-copy) GPU pass on the stand-in: the kernel reads and
// writes the host frames in place, through the device addresses the runtime
// gives them, every repetition equal to the CPU reference; and what stops it.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "frame_fixture.h"
#include "gpu/gpu_path.h"
#include "gpu_pass_fixture.h"
#include "standin/cuda_runtime_standin.h"
#include "standin_fixture.h"

using namespace frame_fixture;
using gpu_pass_fixture::frames_of;
using gpu_pass_fixture::untouched;

namespace {

class MappedPass : public standin_fixture::StandinTest,
                   public ::testing::WithParamInterface<std::pair<int, int>> {};

// Each repetition's result is its own: the hook spoils the frame, the next
// repetition must write every pixel again. Only the timed repetitions are
// logged, without steps (there are no copies), the kernel alone is timed on
// the mapped frames after them, and nothing stays registered.
TEST_P(MappedPass, EveryRepetitionEqualsTheCpuReference) {
    const auto [width, height] = GetParam();
    const bytes pixels = noise_image(width, height, static_cast<uint32_t>(width + height));
    bytes in_frame = laplacian_input_frame(pixels, width, height);
    bytes out_frame(in_frame.size(), untouched);
    const bytes expected = cpu_laplacian(pixels, width, height);
    std::vector<int> seen;
    const repetition_hook check =
        gpu_pass_fixture::checking_each(&out_frame, width, height, expected, &seen);
    gpu_pass_log log;
    ASSERT_TRUE(cuda_standin::conv_cuda_mapped(frames_of(in_frame, &out_frame, width, height), 1, 2,
                                               check, &log));
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(log.seconds.size(), 2u);
    EXPECT_TRUE(log.steps.empty());
    EXPECT_GE(log.batch_launches, kernel_batch_min_launches);
    EXPECT_FALSE(log.cold_kernel_ms.empty());
    EXPECT_EQ(cuda_standin::live_device_allocations(), 0u);
    // Both frames were unregistered: they register again.
    EXPECT_EQ(cuda_standin::cudaHostRegister(in_frame.data(), in_frame.size(), 0),
              cuda_standin::cudaSuccess);
    EXPECT_EQ(cuda_standin::cudaHostRegister(out_frame.data(), out_frame.size(), 0),
              cuda_standin::cudaSuccess);
}

INSTANTIATE_TEST_SUITE_P(Sizes, MappedPass,
                         ::testing::Values(std::pair{1, 1}, std::pair{17, 33}, std::pair{640, 480},
                                           std::pair{3, 300}),
                         [](const auto& info) {
                             return std::to_string(info.param.first) + "x" +
                                    std::to_string(info.param.second);
                         });

class MappedPassWait : public standin_fixture::StandinTest {};

// The host reads the frame the kernel writes only after the wait: with the
// waits dropped, the result is not there when the check looks.
TEST_F(MappedPassWait, IsWhatMakesTheResultThere) {
    const int width = 20, height = 10;
    const bytes pixels = noise_image(width, height, 9);
    bytes in_frame = laplacian_input_frame(pixels, width, height);
    bytes out_frame(in_frame.size(), untouched);
    cuda_standin::drop_waits(cuda_standin::dropped_wait::synchronisations);
    bool matched = true;
    gpu_pass_log log;
    cuda_standin::conv_cuda_mapped(
        frames_of(in_frame, &out_frame, width, height), 0, 1,
        [&](int) {
            matched = interior_of(out_frame, width, height) == cpu_laplacian(pixels, width, height);
        },
        &log);
    cuda_standin::drop_waits(cuda_standin::dropped_wait::none);
    EXPECT_FALSE(matched);
}

// Before each repetition the whole output frame is marked: a repetition
// whose kernel has not written the frame (here its wait dropped, so it has
// not run when the check looks) shows the marker, not the previous
// repetition's result.
TEST_F(MappedPassWait, FrameIsMarkedBeforeEachRepetition) {
    const int width = 20, height = 10;
    const bytes pixels = noise_image(width, height, 9);
    bytes in_frame = laplacian_input_frame(pixels, width, height);
    bytes out_frame(in_frame.size(), untouched);
    const bytes expected = cpu_laplacian(pixels, width, height);
    std::vector<bool> matched;
    gpu_pass_log log;
    const bool ok = cuda_standin::conv_cuda_mapped(
        frames_of(in_frame, &out_frame, width, height), 0, 2,
        [&](int repetition) {
            matched.push_back(interior_of(out_frame, width, height) == expected);
            // The second repetition's kernel runs only at a later wait.
            cuda_standin::drop_waits(repetition == 0 ? cuda_standin::dropped_wait::synchronisations
                                                     : cuda_standin::dropped_wait::none);
        },
        &log);
    cuda_standin::drop_waits(cuda_standin::dropped_wait::none);
    EXPECT_TRUE(ok);
    EXPECT_EQ(matched, (std::vector<bool>{true, false}));
}

// What stops the pass: a device that cannot map or page-lock host memory, a
// refused registration, no device address. Each is reported once, nothing
// stays registered, and the frame holds no result.
struct stop_case {
    const char* name;
    void (*machine)(cuda_standin::standin_machine*);
    const char* fault;  // a call that fails with cudaErrorMemoryAllocation; nullptr: none
    unsigned occurrence;
    const char* reported;
};

const stop_case stop_cases[] = {
    {"cannot_map",
     [](cuda_standin::standin_machine* m) { m->devices[0].can_map_host_memory = false; }, nullptr,
     0, "laplace_bench: mapped GPU pass: the device cannot map page-locked host memory\n"},
    {"cannot_register",
     [](cuda_standin::standin_machine* m) { m->devices[0].host_register_supported = false; },
     nullptr, 0, "laplace_bench: mapped GPU pass: the device cannot map page-locked host memory\n"},
    {"output_registration_refused", [](cuda_standin::standin_machine*) {}, "cudaHostRegister", 2,
     "laplace_bench: cudaHostRegister (output frame, mapped): out of memory\n"},
    {"no_device_address", [](cuda_standin::standin_machine*) {}, "cudaHostGetDevicePointer", 1,
     "laplace_bench: cudaHostGetDevicePointer (input frame): out of memory\n"},
};

class MappedPassStops : public standin_fixture::StandinTest,
                        public ::testing::WithParamInterface<stop_case> {};

TEST_P(MappedPassStops, ReportsOnceAndReleases) {
    const stop_case& c = GetParam();
    cuda_standin::standin_machine machine = cuda_standin::default_machine();
    c.machine(&machine);
    standin_fixture::fresh_machine(machine);
    const int width = 16, height = 8;
    const bytes pixels = noise_image(width, height, 4);
    bytes in_frame = laplacian_input_frame(pixels, width, height);
    bytes out_frame(in_frame.size(), untouched);
    if (c.fault != nullptr) {
        cuda_standin::inject_fault(c.fault, c.occurrence, cuda_standin::cudaErrorMemoryAllocation);
    }
    gpu_pass_log log;
    ::testing::internal::CaptureStderr();
    const bool ok = cuda_standin::conv_cuda_mapped(frames_of(in_frame, &out_frame, width, height),
                                                   0, 1, {}, &log);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(ok);
    EXPECT_EQ(err, c.reported);
    EXPECT_TRUE(log.seconds.empty());
    EXPECT_EQ(out_frame, bytes(in_frame.size(), untouched));
    EXPECT_FALSE(cuda_standin::context_exists()) << "the device was not reset";
}

INSTANTIATE_TEST_SUITE_P(Causes, MappedPassStops, ::testing::ValuesIn(stop_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
