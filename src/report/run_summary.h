#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "common/device_info.h"
#include "common/run_figures.h"
#include "report/statistics.h"

// A pass's first repetition (cold caches, first touch of the buffers) against
// the median of the repetitions after it.
struct first_and_rest {
    double first = 0.0;
    double rest_median = 0.0;
};

// What the timing report and the JSON derive from one series. A figure that
// cannot be had (no repetition, no event timings, a time too short to
// measure, no known peak bandwidth) is left empty rather than computed from
// zeros.
struct series_summary {
    sample_summary seconds;
    // GPU passes: the three steps of the interval from the CUDA events.
    sample_summary upload_ms;
    sample_summary kernel_ms;
    sample_summary download_ms;
    std::optional<double> megapixels_per_s;  // CPU filters: over the median
    std::optional<double> upload_gb_s;
    // The serial pass only: on streams the kernel and download steps are what
    // they add after the uploads, which gives no rate of the whole frame.
    std::optional<double> download_gb_s;
    // The kernel step, which holds the launch: a figure of the interval, not
    // of the kernel alone.
    std::optional<double> kernel_step_megapixels_per_s;
    // The kernel alone: per launch in a batch of launches back to back, and
    // single launches after an L2 flush.
    std::optional<double> batch_kernel_ms;
    sample_summary cold_kernel_ms;
    // From the batch: pixels per second, the memory traffic counting each
    // pixel's 3 bytes read and 3 written once, and its share of the device's
    // peak (1 = all of it); no share for a MIG instance, whose peak is the
    // whole GPU's.
    std::optional<double> kernel_megapixels_per_s;
    std::optional<double> kernel_gb_s;
    std::optional<double> kernel_peak_share;
    // Both frames fit in the device's L2, where the repetitions left them:
    // the share is of L2-warm traffic, not of DRAM, and may pass 1.
    bool kernel_share_l2_warm = false;
    std::optional<first_and_rest> first_rest;  // more than one repetition only
};

// A CPU series' median over a GPU series' figure: over the whole interval,
// over the kernel step (serial passes only), or over the kernel alone in a
// batch (what the GPU brings when the frames already live on the device).
enum class ratio_basis { interval, kernel_step, kernel_batch };

struct ratio_figure {
    size_t cpu;  // index into the point's series
    size_t gpu;
    ratio_basis over = ratio_basis::interval;
    double ratio = 0.0;
};

struct point_summary {
    size_t pixels = 0;
    std::vector<series_summary> series;  // one per point.series, in order
    std::vector<ratio_figure> ratios;    // every CPU series over every GPU series with a time
};

// Bytes the kernel moves per pixel in the figures above.
constexpr size_t kernel_bytes_per_pixel = 6;

point_summary summarize_point(const point_figures& point, const device_info& device);

// An event time as the double it stands for: widening the float itself grows
// digits nobody measured (0.21f becomes 0.20999999344348907), so this takes
// the float's shortest decimal form instead.
double step_ms_as_double(float ms);
