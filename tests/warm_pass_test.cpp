// A GPU pass of several kernels on the stand-in: their repetitions alternate,
// the warm-up goes on until the device is warm (or its bound runs out), and
// the clocks are read inside the pass, after its last timed repetition and
// before anything is released.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "frame_fixture.h"
#include "gpu/gpu_path.h"
#include "gpu_pass_fixture.h"
#include "standin/cuda_runtime_standin.h"
#include "standin_fixture.h"
#include "timed_passes.h"

using namespace frame_fixture;
using gpu_pass_fixture::frames_of;
using gpu_pass_fixture::plan_of;

namespace {

// The mapped pass, as a stream count: it has none.
constexpr int mapped = 0;

// Runs the serial pass (streams 1), the streamed one or the mapped one of `kernels`.
bool run_alternating(const gpu_frames& frames, int streams, const std::vector<gpu_kernel>& kernels,
                     const warmth_rule& warmth, int repeat, const pass_hook& hook,
                     std::vector<gpu_pass_log>* logs) {
    if (streams == mapped)
        return cuda_standin::conv_cuda_mapped_alternating(frames, kernels, warmth, repeat, hook,
                                                          logs);
    if (streams == 1)
        return cuda_standin::conv_cuda_alternating(frames, kernels, warmth, repeat, hook, logs);
    return cuda_standin::conv_cuda_streamed_alternating(
        frames, kernels, plan_of(streams, 3, frames.height), warmth, repeat, hook, logs);
}

struct pass_frames {
    int width = 37, height = 21;
    bytes pixels = noise_image(37, 21, 5);
    bytes in_frame = laplacian_input_frame(pixels, 37, 21);
    bytes expected = cpu_laplacian(pixels, 37, 21);
    bytes out_frame = bytes(in_frame.size(), gpu_pass_fixture::untouched);
    gpu_frames frames() { return frames_of(in_frame, &out_frame, width, height); }
};

// SM clock readings: `below` of them under the maximum, then at it.
struct clock_ramp {
    int below;
    int reads = 0;
    std::optional<link_and_clocks> operator()() {
        link_and_clocks reading;
        reading.sm_clock_max_mhz = 1800;
        reading.sm_clock_mhz = reads++ < below ? 600 : 1800;
        return reading;
    }
};

class AlternatingPass : public standin_fixture::StandinTest,
                        public ::testing::WithParamInterface<int> {};

// A1 B1 A2 B2: the warm-ups, then the timed repetitions, each a round over
// the kernels in order, each result checked and each timed one logged in its
// own kernel's log, with the kernel alone after them.
TEST_P(AlternatingPass, RepetitionsAlternateBetweenTheKernels) {
    pass_frames f;
    std::vector<std::tuple<size_t, int, bool>> seen;
    const pass_hook check = [&](const repetition_id& id) {
        seen.emplace_back(id.kernel, id.index, id.timed);
        EXPECT_EQ(interior_of(f.out_frame, f.width, f.height), f.expected)
            << "kernel " << id.kernel << " repetition " << id.index;
        std::fill(f.out_frame.begin(), f.out_frame.end(), gpu_pass_fixture::untouched);
        return true;
    };
    warmth_rule warmth;
    warmth.min_repetitions = 1;
    std::vector<gpu_pass_log> logs;
    ASSERT_TRUE(run_alternating(f.frames(), GetParam(),
                                {gpu_kernel::reference, gpu_kernel::fast, gpu_kernel::tiled},
                                warmth, 2, check, &logs));
    const std::vector<std::tuple<size_t, int, bool>> expected = {
        {0, 0, false}, {1, 0, false}, {2, 0, false}, {0, 0, true}, {1, 0, true},
        {2, 0, true},  {0, 1, true},  {1, 1, true},  {2, 1, true}};
    EXPECT_EQ(seen, expected);
    ASSERT_EQ(logs.size(), 3u);
    for (const gpu_pass_log& log : logs) {
        EXPECT_EQ(log.seconds.size(), 2u);
        EXPECT_EQ(log.warmup.repetitions, 1);
        EXPECT_GE(log.batch_launches, kernel_batch_min_launches);
        if (GetParam() == mapped) {
            EXPECT_TRUE(log.steps.empty());  // no copies: the interval is the kernel and its wait
        } else {
            gpu_pass_fixture::expect_steps_within_intervals(log);
        }
    }
    EXPECT_EQ(cuda_standin::live_device_allocations(), 0u);
}

// A result that differs stops the pass right after it: its download stays in
// the output frame, untouched by anything the pass does after (the mapped
// pass's kernel alone writes that frame), and the repetitions run so far stand.
TEST_P(AlternatingPass, ADifferingResultStopsThePassThere) {
    pass_frames f;
    bytes stopped_on;
    const pass_hook check = [&](const repetition_id& id) {
        if (!(id.timed && id.kernel == 1 && id.index == 1)) return true;
        // What differed, as the check would have found it.
        f.out_frame[f.out_frame.size() / 2] ^= 0xFF;
        stopped_on = f.out_frame;
        return false;
    };
    std::vector<gpu_pass_log> logs;
    ASSERT_TRUE(run_alternating(f.frames(), GetParam(), {gpu_kernel::reference, gpu_kernel::fast},
                                warmth_rule{}, 4, check, &logs));
    EXPECT_EQ(logs[0].seconds.size(), 2u);
    EXPECT_EQ(logs[1].seconds.size(), 2u);
    EXPECT_EQ(f.out_frame, stopped_on);
}

// The in-pass reading: after the last timed repetition was checked, with the
// frames still held (the device buffers; the mapped pass's host frames still
// mapped); every kernel's log carries it.
TEST_P(AlternatingPass, ReadsTheClocksInsideThePassBeforeAnyRelease) {
    pass_frames f;
    int checked = 0;
    std::vector<std::pair<int, size_t>> reads;  // repetitions checked, frames held
    const auto frames_held = [&]() -> size_t {
        if (GetParam() != mapped) return cuda_standin::live_device_allocations();
        void* device = nullptr;
        return cuda_standin::cudaHostGetDevicePointer(&device, f.in_frame.data(), 0) ==
                       cuda_standin::cudaSuccess
                   ? 1
                   : 0;
    };
    warmth_rule warmth;
    warmth.read_clocks = [&]() -> std::optional<link_and_clocks> {
        reads.emplace_back(checked, frames_held());
        link_and_clocks reading;
        reading.sm_clock_mhz = reading.sm_clock_max_mhz = 1500u + static_cast<unsigned>(checked);
        reading.pcie_generation = 4;
        return reading;
    };
    const pass_hook check = [&](const repetition_id&) { return ++checked > 0; };
    std::vector<gpu_pass_log> logs;
    ASSERT_TRUE(run_alternating(f.frames(), GetParam(), {gpu_kernel::reference, gpu_kernel::fast},
                                warmth, 3, check, &logs));
    ASSERT_EQ(reads.size(), 2u);  // the warm-up's, which finds the clock at its maximum; the pass's
    EXPECT_EQ(reads.back().first, 6);
    EXPECT_GT(reads.back().second, 0u);
    for (const gpu_pass_log& log : logs) {
        ASSERT_TRUE(log.clocks_in_pass.has_value());
        EXPECT_EQ(log.clocks_in_pass->sm_clock_mhz, 1506u);
        EXPECT_EQ(log.warmup.sm_clock_mhz, 1500u);
    }
}

INSTANTIATE_TEST_SUITE_P(Passes, AlternatingPass, ::testing::Values(1, 2, mapped),
                         [](const auto& info) {
                             return std::string(info.param == mapped ? "mapped"
                                                : info.param == 1    ? "serial"
                                                                     : "streamed");
                         });

// When the warm-up ends, and what it says of itself.
struct warmth_case {
    const char* name;
    int min_repetitions;
    int clocks_below;  // readings under the maximum; -1: no clock to read
    double work_seconds;
    int max_repetitions;
    int repetitions;  // -1: whatever the set time took, more than min_repetitions
    bool warm;
    const char* rule;
};

class WarmUpRule : public standin_fixture::StandinTest,
                   public ::testing::WithParamInterface<warmth_case> {};

TEST_P(WarmUpRule, GoesOnUntilTheDeviceIsWarmWithinItsBound) {
    const warmth_case& c = GetParam();
    pass_frames f;
    int warmups_checked = 0;
    const pass_hook check = [&](const repetition_id& id) {
        if (!id.timed) ++warmups_checked;
        EXPECT_EQ(interior_of(f.out_frame, f.width, f.height), f.expected);
        return true;
    };
    warmth_rule warmth;
    warmth.min_repetitions = c.min_repetitions;
    if (c.clocks_below >= 0) warmth.read_clocks = clock_ramp{c.clocks_below};
    warmth.work_seconds = c.work_seconds;
    warmth.max_repetitions = c.max_repetitions;
    std::vector<gpu_pass_log> logs;
    ASSERT_TRUE(run_alternating(f.frames(), 1, {gpu_kernel::reference, gpu_kernel::fast}, warmth,
                                1, check, &logs));
    const warmup_figures& warmup = logs.front().warmup;
    if (c.repetitions >= 0) {
        EXPECT_EQ(warmup.repetitions, c.repetitions);
    } else {
        EXPECT_GT(warmup.repetitions, c.min_repetitions);
        EXPECT_GE(warmup.seconds, c.work_seconds);
    }
    EXPECT_EQ(warmups_checked, 2 * warmup.repetitions);
    EXPECT_EQ(warmup.warm, c.warm);
    EXPECT_EQ(warmup.rule, c.rule);
    EXPECT_EQ(logs.back().warmup.repetitions, warmup.repetitions);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, WarmUpRule,
    ::testing::Values(
        // --warmup's repetitions first, then one per reading below the maximum.
        warmth_case{"clock_rises", 1, 3, 0.0, 1000, 4, true, "sm_clock_max"},
        warmth_case{"clock_at_max_from_the_start", 0, 0, 0.0, 1000, 0, true, "sm_clock_max"},
        warmth_case{"clock_at_max_after_warmup", 2, 0, 0.0, 1000, 2, true, "sm_clock_max"},
        warmth_case{"clock_never_rises", 0, 1 << 20, 0.0, 5, 5, false, "sm_clock_max"},
        // No NVML: a set time of the pass's own work.
        warmth_case{"no_clock_work_time", 0, -1, 0.05, 1000, -1, true, "work_time"},
        // Neither (the stand-in): --warmup's repetitions alone.
        warmth_case{"neither_repetitions", 2, -1, 0.0, 1000, 2, true, "repetitions"}),
    [](const auto& info) { return std::string(info.param.name); });

// A clock held below its maximum by a power or thermal limit is as high as
// the load takes it: warm, not a warm-up that runs out its bound.
TEST_F(WarmUpRule, ClockHeldByAPowerLimitIsWarm) {
    pass_frames f;
    warmth_rule warmth;
    warmth.read_clocks = [] {
        link_and_clocks reading;
        reading.sm_clock_mhz = 1650;
        reading.sm_clock_max_mhz = 1800;
        reading.clock_event_reasons = nvmlClocksEventReasonSwPowerCap;
        return std::optional<link_and_clocks>(reading);
    };
    std::vector<gpu_pass_log> logs;
    ASSERT_TRUE(run_alternating(f.frames(), 1, {gpu_kernel::fast}, warmth, 1, {}, &logs));
    EXPECT_EQ(logs.front().warmup.repetitions, 0);
    EXPECT_TRUE(logs.front().warmup.warm);
}

// On a device the warm-up reads the clocks, or waits the set time; on the
// stand-in, whose time is CPU time, neither: --warmup's repetitions alone.
TEST(PassWarmth, WaitsOnADeviceButNotOnTheStandin) {
    measure_setup setup;
    setup.warmup = 3;
    setup.read_clocks = [] { return std::optional<link_and_clocks>(link_and_clocks{}); };
    setup.backend = gpu_backend::host_standin;
    const warmth_rule standin = pass_warmth(setup);
    EXPECT_EQ(standin.min_repetitions, 3);
    EXPECT_FALSE(standin.read_clocks);
    EXPECT_EQ(standin.work_seconds, 0.0);
    setup.backend = gpu_backend::cuda_device;
    const warmth_rule device = pass_warmth(setup);
    EXPECT_EQ(device.min_repetitions, 3);
    EXPECT_TRUE(device.read_clocks);
    EXPECT_EQ(device.work_seconds, warmup_work_seconds);
}

}  // namespace
