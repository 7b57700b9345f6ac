#pragma once

// Shared by the tests of the serial, the streamed and the mapped GPU pass on the stand-in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <vector>

#include "frame_fixture.h"
#include "gpu/gpu_path.h"
#include "standin/cuda_runtime_standin.h"

namespace gpu_pass_fixture {

// Frames of `width` x `height` pixels inside the program's border of 2.
inline gpu_frames frames_of(const frame_fixture::bytes& in_frame, frame_fixture::bytes* out_frame,
                            int width, int height) {
    return gpu_frames{in_frame.data(), out_frame->data(), width, height, 2, 2};
}

// What a host output frame holds before a pass: neither the marker nor a result.
constexpr unsigned char untouched = 0x11;

// A hook that checks each repetition's result against `expected` and notes
// the repetition in *seen, then spoils the host output frame: the next
// repetition passes only with a result of its own.
inline repetition_hook checking_each(frame_fixture::bytes* out_frame, int width, int height,
                                     const frame_fixture::bytes& expected, std::vector<int>* seen) {
    return [=](int repetition) {
        seen->push_back(repetition);
        EXPECT_EQ(frame_fixture::interior_of(*out_frame, width, height), expected)
            << "repetition " << repetition;
        std::fill(out_frame->begin(), out_frame->end(), untouched);
    };
}

// A streamed plan of `stripes` stripes on `streams` streams, each clamped as
// settle_stream_plan clamps it: no more stripes than rows, nor streams than
// stripes.
inline stream_plan plan_of(int streams, int stripes, int height) {
    const int rows = std::min(stripes, height);
    return {true, std::min(streams, rows), rows};
}

// The serial pass when `streams` is 1, else the streamed one in `stripes` stripes.
inline bool run_pass(const gpu_frames& frames, int streams, int stripes, int warmup, int repeat,
                     const repetition_hook& hook, gpu_pass_log* log) {
    return streams == 1 ? cuda_standin::conv_cuda(frames, warmup, repeat, hook, log)
                        : cuda_standin::conv_cuda_streamed(
                              frames, plan_of(streams, stripes, frames.height), warmup, repeat,
                              hook, log);
}

// Every repetition's steps are times, and they lie inside the interval the
// clock measured.
inline void expect_steps_within_intervals(const gpu_pass_log& log) {
    ASSERT_EQ(log.steps.size(), log.seconds.size());
    for (size_t i = 0; i < log.steps.size(); ++i) {
        const gpu_step_ms& steps = log.steps[i];
        EXPECT_GE(steps.upload, 0.0f);
        EXPECT_GE(steps.kernel, 0.0f);
        EXPECT_GE(steps.download, 0.0f);
        EXPECT_LE((steps.upload + steps.kernel + steps.download) / 1e3,
                  log.seconds[i] * 1.01 + 1e-4);
    }
}

}  // namespace gpu_pass_fixture
