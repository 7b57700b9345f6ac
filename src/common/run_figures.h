#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "common/device_info.h"
#include "common/image_size.h"
#include "common/link_and_clocks.h"

// The three steps of one timed GPU interval, in milliseconds, from CUDA
// events recorded around them.
struct gpu_step_ms {
    float upload = 0.0f;
    float kernel = 0.0f;
    float download = 0.0f;
};

// How the warm-up before a pass's timed repetitions went. It runs at least
// --warmup repetitions and goes on until the device is warm, as `rule` says:
// "sm_clock_max" (NVML read the SM clock at its maximum), "work_time" (no
// clock to read: a set time of the pass's own work), "repetitions" (the
// stand-in, whose time is CPU time: the --warmup repetitions only).
struct warmup_figures {
    int repetitions = 0;  // per kernel of the pass
    double seconds = 0.0;
    bool warm = false;  // false: the bound ran out before the rule was met
    std::string rule;
    // The SM clock NVML read as the warm-up ended, at the first timed
    // repetition; empty without NVML and on the stand-in.
    std::optional<unsigned> sm_clock_mhz;
    std::optional<unsigned> sm_clock_max_mhz;
};

// One variant (a row of the variant table) measured at one size.
struct series_figures {
    std::string key;   // stable name for the JSON and the tools: "gpu_fast"
    std::string name;  // as the report and the table print it: "fast GPU"
    bool gpu = false;
    // The line this series' median is printed on ("CPU TIME", "CUDA time"),
    // or empty for a series measured beside it.
    std::string timed_line;
    // One entry per timed repetition that ran; fewer than the point's repeat
    // when the pass failed.
    std::vector<double> seconds;     // steady_clock around the interval
    std::vector<gpu_step_ms> steps;  // GPU passes: the steps of each repetition
    // False when a GPU pass stopped on a failed runtime call: its figures
    // cover only the repetitions before it, and it has no time to print.
    bool completed = true;
    // Every repetition, warm-ups included, gave the expected bytes.
    bool matched = true;
    // GPU passes: how they ran. Pageable host memory runs the serial pass
    // even when streams were asked for.
    bool pinned = true;
    int streams = 1;  // the streams its kernels ran on; 1 for the serial pass
    int stripes = 1;  // the stripes the frame was cut into
    // GPU passes: the kernel alone, with no host in it, after the timed
    // repetitions: milliseconds per launch over a batch of `batch_launches`
    // back to back (0: not measured), and single launches each after an L2
    // flush.
    int batch_launches = 0;
    float batch_kernel_ms = 0.0f;
    std::vector<float> cold_kernel_ms;
    // GPU passes: the warm-up before the timed repetitions, and the link and
    // clocks NVML read right after the last timed repetition, before
    // anything was released (empty on the stand-in and without NVML).
    warmup_figures warmup;
    std::optional<link_and_clocks> clocks_in_pass;
    // The fast CPU filter: the threads it ran on and the build the
    // processor picked ("x86-64-v4 (AVX-512)"); 0 and empty otherwise.
    int threads = 0;
    std::string build;
    // GPU passes of a run on several devices: the further device they ran on
    // ("cuda:1", as run_figures::more_devices names it); empty for the first.
    std::string device_tag;
};

// Every variant of a run at one size. A plain run has one point; a sweep one
// per size it ran.
struct point_figures {
    image_size size;
    size_t frame_bytes = 0;  // one padded frame: what each copy moves
    int repeat = 0;          // timed repetitions of every variant
    std::vector<series_figures> series;  // CPU variants first, then GPU ones
};

// A size the sweep left out, and why ("its buffers need 1.6 GB, 1.2 GB available").
struct skipped_size {
    image_size size;
    std::string why;
};

// A further device of a run on several (--device cuda:all): its own block,
// and its link and clocks idle before its passes and inside its first one,
// as run_figures reads the first device's.
struct device_figures {
    std::string tag;  // "cuda:1": what its series' device_tag says
    device_info device;
    std::optional<link_and_clocks> link_before;
    std::optional<link_and_clocks> link_in_pass;
};

// Everything a run measured, for the report, the sweep table and the JSON.
struct run_figures {
    bool sweep = false;
    device_info device;
    // The device's PCIe link and clocks through NVML, idle before the
    // measurements (context) and inside the first GPU pass, right after its
    // last timed repetition (what the warnings read); empty on the stand-in
    // and without NVML.
    std::optional<link_and_clocks> link_before;
    std::optional<link_and_clocks> link_in_pass;
    std::vector<device_figures> more_devices;  // --device cuda:all: the devices after the first
    bool repeat_adapts = false;  // a sweep without --repeat: each point's count follows its size
    std::vector<point_figures> points;  // in order, as far as the run got
    std::vector<skipped_size> skipped;
    std::string failed_point;  // a sweep's point whose check or pass failed; empty when none did
    int exit_status = 0;
};

// The series printed on `line` ("CPU TIME", "CUDA time"), or null.
inline const series_figures* timed_series(const point_figures& point, const char* line) {
    for (const series_figures& series : point.series)
        if (series.timed_line == line) return &series;
    return nullptr;
}

// The first reading a GPU pass on the device tagged `device_tag` (empty: the
// first device) took inside itself, or empty.
inline std::optional<link_and_clocks> first_reading_in_point(const point_figures& point,
                                                             const std::string& device_tag) {
    for (const series_figures& series : point.series)
        if (series.clocks_in_pass && series.device_tag == device_tag) return series.clocks_in_pass;
    return std::nullopt;
}

// The first reading a GPU pass on the first device took inside itself, or empty.
inline std::optional<link_and_clocks> first_reading_in_pass(const run_figures& figures) {
    for (const point_figures& point : figures.points)
        if (const std::optional<link_and_clocks> reading = first_reading_in_point(point, ""))
            return reading;
    return std::nullopt;
}
