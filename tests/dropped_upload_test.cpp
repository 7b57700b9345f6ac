// A kernel that does not wait for its upload must fail the check in every repetition, not only
// in the first: every repetition uploads the same bytes into the same buffer, so without the
// input buffer poisoned before each one a kernel running ahead of its upload would read the
// previous repetition's bytes and pass. The stand-in drops the dependency (serial: the order of
// the synchronous upload before the launch; streamed: the kernel stream's wait on the upload
// event) and lets the upload land only after the kernel has run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame_fixture.h"
#include "gpu/gpu_path.h"
#include "gpu_pass_fixture.h"
#include "standin/cuda_runtime_standin.h"

using namespace frame_fixture;
using gpu_pass_fixture::frames_of;
using gpu_pass_fixture::run_pass;
using gpu_pass_fixture::untouched;

namespace {

struct dependency_case {
    const char* name;
    int streams;  // 1: the serial pass
    cuda_standin::dropped_wait dropped;
    bool right;  // what every repetition's check finds
};

class UploadDependency : public ::testing::TestWithParam<dependency_case> {
protected:
    void TearDown() override { cuda_standin::drop_waits(cuda_standin::dropped_wait::none); }
};

TEST_P(UploadDependency, ShowsInEveryRepetition) {
    const dependency_case c = GetParam();
    const int width = 40, height = 24;
    const bytes pixels = noise_image(width, height, 27);
    const bytes in_frame = laplacian_input_frame(pixels, width, height);
    const bytes expected = cpu_laplacian(pixels, width, height);
    bytes out_frame(in_frame.size(), untouched);
    std::vector<bool> seen_right;
    const repetition_hook check = [&](int) {
        seen_right.push_back(interior_of(out_frame, width, height) == expected);
    };
    cuda_standin::drop_waits(c.dropped);
    gpu_pass_log log;
    ::testing::internal::CaptureStderr();
    const bool ok = run_pass(frames_of(in_frame, &out_frame, width, height), c.streams, 4, 1, 3,
                             check, &log);
    const std::string stderr_text = ::testing::internal::GetCapturedStderr();
    // The pass itself completes: only the check can tell.
    ASSERT_TRUE(ok) << stderr_text;
    EXPECT_EQ(log.seconds.size(), 3u);
    // The warm-up and the three timed repetitions.
    EXPECT_EQ(seen_right, std::vector<bool>(4, c.right));
    EXPECT_EQ(cuda_standin::live_device_allocations(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Passes, UploadDependency,
    ::testing::Values(
        dependency_case{"serial_kept", 1, cuda_standin::dropped_wait::none, true},
        dependency_case{"serial_dropped", 1, cuda_standin::dropped_wait::upload_waits, false},
        dependency_case{"streamed_kept", 2, cuda_standin::dropped_wait::none, true},
        dependency_case{"streamed_dropped", 2, cuda_standin::dropped_wait::upload_waits, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
