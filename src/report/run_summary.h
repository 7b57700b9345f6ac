#pragma once

#include <cstddef>
#include <optional>

#include "common/run_figures.h"
#include "report/statistics.h"

// A pass's first repetition (cold caches, first touch of the buffers) against
// the median of the repetitions after it.
struct first_and_rest {
    double first = 0.0;
    double rest_median = 0.0;
};

// One GPU pass's timed interval and its three steps from the events.
struct gpu_pass_summary {
    sample_summary seconds;
    sample_summary upload_ms;
    sample_summary kernel_ms;
    sample_summary download_ms;
};

// What the timing report and the JSON derive from one run's figures. A figure
// that cannot be had (no GPU repetition, no event timings, a time too short
// to measure, no known peak bandwidth) is left empty rather than computed
// from zeros.
struct run_summary {
    size_t pixels = 0;
    sample_summary cpu_seconds;       // the CPU TIME line's filter
    sample_summary fast_cpu_seconds;  // the fast filter beside the reference (--cpu both)
    gpu_pass_summary gpu;  // the CUDA time line's pass
    std::optional<double> cpu_megapixels_per_s;
    std::optional<double> fast_cpu_megapixels_per_s;
    std::optional<double> upload_gb_s;
    std::optional<double> download_gb_s;
    std::optional<double> kernel_megapixels_per_s;
    // The kernel's memory traffic, counting each pixel's 3 bytes read and 3
    // written once, and its share of the device's peak (1 = all of it).
    std::optional<double> kernel_gb_s;
    // No share for a MIG instance, whose peak is the whole GPU's.
    std::optional<double> kernel_peak_share;
    // Both frames fit in the device's L2, where the upload (and the clearing)
    // left them: the share is of L2-warm traffic, not of DRAM, and may pass 1.
    bool kernel_share_l2_warm = false;
    std::optional<first_and_rest> cpu_first_and_rest;  // more than one repetition only
    std::optional<first_and_rest> fast_cpu_first_and_rest;
    std::optional<first_and_rest> gpu_first_and_rest;
    std::optional<double> cpu_gpu_ratio;       // CPU median over GPU median
    std::optional<double> fast_cpu_gpu_ratio;  // the same for the fast filter beside it
    // Under --gpu both, the fast kernel's pass beside the reference kernel's,
    // and the two CPU filters' medians over its interval and over its kernel
    // step alone (what the GPU brings when the frames already live on the
    // device; serial pass only).
    gpu_pass_summary fast_gpu;
    std::optional<double> fast_kernel_megapixels_per_s;
    std::optional<double> cpu_fast_gpu_ratio;
    std::optional<double> fast_cpu_fast_gpu_ratio;
    std::optional<double> cpu_fast_kernel_ratio;
    std::optional<double> fast_cpu_fast_kernel_ratio;
};

// Bytes the kernel moves per pixel in the figures above.
constexpr size_t kernel_bytes_per_pixel = 6;

run_summary summarize_run(const run_figures& figures);

// An event time as the double it stands for: widening the float itself grows
// digits nobody measured (0.21f becomes 0.20999999344348907), so this takes
// the float's shortest decimal form instead.
double step_ms_as_double(float ms);
