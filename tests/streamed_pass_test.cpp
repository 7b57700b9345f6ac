// The streamed GPU pass on the host stand-in, whose streams run asynchronously: byte for byte
// the serial pass's output frame at every size and stripe count, and a wrong result or a
// failed pass as soon as one of its waits is dropped.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "frame_fixture.h"
#include "gpu/gpu_path.h"
#include "gpu_pass_fixture.h"
#include "standin/cuda_runtime_standin.h"

using namespace frame_fixture;
using gpu_pass_fixture::frames_of;
using gpu_pass_fixture::plan_of;
using gpu_pass_fixture::untouched;

namespace {

struct stripe_case {
    int width, height, streams, stripes;
};

class StreamedPass : public ::testing::TestWithParam<stripe_case> {};

TEST_P(StreamedPass, LeavesTheSerialPassesFrameAndTheCpuResult) {
    const auto [width, height, streams, stripes] = GetParam();
    const bytes pixels = noise_image(width, height, static_cast<uint32_t>(width * 7 + height));
    const bytes in_frame = laplacian_input_frame(pixels, width, height);
    bytes serial_frame(in_frame.size(), untouched);
    bytes streamed_frame(in_frame.size(), untouched);
    gpu_pass_log serial_log;
    gpu_pass_log log;
    ASSERT_TRUE(cuda_standin::conv_cuda(frames_of(in_frame, &serial_frame, width, height), 0, 1, {},
                                        &serial_log));
    ASSERT_TRUE(cuda_standin::conv_cuda_streamed(
        frames_of(in_frame, &streamed_frame, width, height), plan_of(streams, stripes, height), 0, 2,
        {}, &log));
    // Border rows and columns included: every byte the serial download writes.
    EXPECT_TRUE(streamed_frame == serial_frame);
    EXPECT_EQ(interior_of(streamed_frame, width, height), cpu_laplacian(pixels, width, height));
    // A stream is counted only with a stripe to run.
    EXPECT_EQ(log.stripes, std::min(stripes, height));
    EXPECT_EQ(log.streams, std::min(streams, log.stripes));
    ASSERT_EQ(log.steps.size(), 2u);
    gpu_pass_fixture::expect_steps_within_intervals(log);
    EXPECT_EQ(cuda_standin::live_device_allocations(), 0u);
}

// Stripes of one row (thinner than the 5-row window, so a kernel needs the uploads of several
// stripes before it), more stripes than rows, stripe counts that are no multiple of the
// streams, a single pixel, wide and tall images.
INSTANTIATE_TEST_SUITE_P(Sizes, StreamedPass,
                         ::testing::Values(stripe_case{1, 1, 2, 2}, stripe_case{5, 5, 16, 5},
                                           stripe_case{9, 1, 16, 16}, stripe_case{6, 2, 16, 2},
                                           stripe_case{7, 3, 16, 3}, stripe_case{8, 4, 16, 4},
                                           stripe_case{11, 6, 4, 5}, stripe_case{45, 29, 3, 29},
                                           stripe_case{33, 10, 2, 4}, stripe_case{17, 33, 4, 8},
                                           stripe_case{640, 480, 4, 16},
                                           stripe_case{3, 700, 16, 64}, stripe_case{700, 3, 2, 3},
                                           stripe_case{1023, 17, 5, 7}),
                         [](const auto& info) {
                             const stripe_case& c = info.param;
                             return std::to_string(c.width) + "x" + std::to_string(c.height) +
                                    "_streams" + std::to_string(c.streams) + "_stripes" +
                                    std::to_string(c.stripes);
                         });

// The count the program uses, on a 1080p frame with 4 streams.
TEST(StreamedPassOnStandin, EqualsTheCpuReferenceAt1080pWithFourStreams) {
    const int width = 1920, height = 1080;
    const bytes pixels = noise_image(width, height, 1080);
    const bytes in_frame = laplacian_input_frame(pixels, width, height);
    bytes out_frame(in_frame.size(), untouched);
    const stream_plan plan = settle_stream_plan(in_frame.size(), height, 4);
    gpu_pass_log log;
    ASSERT_TRUE(cuda_standin::conv_cuda_streamed(frames_of(in_frame, &out_frame, width, height),
                                                 plan, 0, 1, {}, &log));
    EXPECT_TRUE(interior_of(out_frame, width, height) == cpu_laplacian(pixels, width, height));
    EXPECT_GE(log.stripes, 4);
}

// The first stripe's upload lands late, and every later one behind it. With every wait in
// place the result is right; drop the cross-stream waits and the kernels read stripes not yet
// uploaded (the poisoned bytes written before the repetition, so the result is wrong) and the
// pass finds the upload's events unfinished; drop the synchronisations and the pass finds its
// events unfinished instead of timing a result it has not got.
struct dropped_case {
    const char* name;
    cuda_standin::dropped_wait dropped;
    bool pass_succeeds;
    bool result_right;
    const char* says;  // on stderr when the pass fails
    size_t allocations_left;
};

class DroppedWait : public ::testing::TestWithParam<dropped_case> {
protected:
    void TearDown() override {
        cuda_standin::delay_next_upload(0);
        cuda_standin::drop_waits(cuda_standin::dropped_wait::none);
        cuda_standin::set_machine(cuda_standin::default_machine());
    }
};

TEST_P(DroppedWait, ShowsInTheResultOrFailsThePass) {
    const dropped_case c = GetParam();
    const int width = 40, height = 24;
    const bytes pixels = noise_image(width, height, 24);
    const bytes in_frame = laplacian_input_frame(pixels, width, height);
    const bytes expected = cpu_laplacian(pixels, width, height);
    bytes out_frame(in_frame.size(), untouched);
    bool seen_right = false;
    const repetition_hook check = [&](int) {
        seen_right = interior_of(out_frame, width, height) == expected;
    };
    cuda_standin::drop_waits(c.dropped);
    cuda_standin::delay_next_upload(300);
    gpu_pass_log log;
    ::testing::internal::CaptureStderr();
    const bool ok = cuda_standin::conv_cuda_streamed(frames_of(in_frame, &out_frame, width, height),
                                                     plan_of(2, 4, height), 0, 1, check, &log);
    const std::string stderr_text = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(ok, c.pass_succeeds) << stderr_text;
    EXPECT_EQ(seen_right, c.result_right);
    if (!c.pass_succeeds) {
        EXPECT_NE(stderr_text.find(c.says), std::string::npos) << stderr_text;
    }
    EXPECT_EQ(cuda_standin::live_device_allocations(), c.allocations_left);
}

INSTANTIATE_TEST_SUITE_P(
    Waits, DroppedWait,
    ::testing::Values(dropped_case{"none", cuda_standin::dropped_wait::none, true, true, "", 0},
                      dropped_case{"stream_waits", cuda_standin::dropped_wait::stream_waits, false,
                                   false, "device not ready", 0},
                      dropped_case{"synchronisations", cuda_standin::dropped_wait::synchronisations,
                                   false, false, "device not ready", 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
