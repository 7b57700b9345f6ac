#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/variants.h"
#include "common/link_and_clocks.h"
#include "common/progress.h"
#include "common/run_figures.h"
#include "gpu/gpu_backend.h"

// Measuring variants of the variant table at one size: the one road both a
// plain run and every sweep point take.

// What measuring needs besides the variants: the frames (the image copied
// into the input frame, everything else clear), the picture buffer (rows of
// 3*width bytes, the bottom row first when `bottom_up`, as the frames hold
// them), and how often to run each pass.
struct measure_setup {
    gpu_backend backend = gpu_backend::host_standin;
    unsigned char* in_frame = nullptr;
    unsigned char* out_frame = nullptr;
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    bool bottom_up = false;
    // Untimed repetitions before the timed ones, checked like them: at least
    // these, then on a device until it is warm (gpu_path.h's warmth_rule).
    int warmup = 0;
    int repeat = 1;   // timed repetitions
    int streams = 1;  // what streamed rows run on
    // The device's link and clocks now, through NVML; empty without NVML.
    std::function<std::optional<link_and_clocks>()> read_clocks;
    // What messages about a result or a pass start with ("sweep point
    // 64x64"; empty in a plain run), and whether they name the variant: a
    // sweep runs every row, a plain run only those it was asked for.
    std::string label;
    bool name_variants = false;
    // Mark the series the "CPU TIME" and "CUDA time" lines print; a sweep
    // prints none.
    bool timed_lines = true;
    // A sweep's one progress line and the point it shows ("sweep: 1280x720,
    // point 3 of 8"); null: each variant draws a line of its own.
    progress_line* progress = nullptr;
    std::string progress_prefix;
    // With several devices (--device cuda:all), the further device the GPU
    // rows run on, as their series carry it ("cuda:1"; empty for the first),
    // and, as `variants` then holds no CPU row, what the picture buffer holds
    // for the checks (reference_result_name).
    std::string device_tag;
    std::string reference_name;
};

// Measures `variants` in order into point->series, every repetition
// checked. Consecutive GPU variants share one pass, their repetitions
// alternating, so none runs on a warmer device than another. The first CPU
// variant's result is the reference: it is copied into the picture buffer,
// and every other variant's result, after every repetition, warm-ups
// included, must equal it. A GPU result that differs stops its pass there,
// and a pass that fails or differs stops the GPU variants after it; the
// picture buffer then holds the differing download (or the last one), so the
// saved picture shows what went wrong. With
// `timed_lines`, marks the first CPU and the first GPU series as the "CPU
// TIME" and "CUDA time" lines' own.
// Returns 0; 1 when a CPU variant differs from the reference; else 2 when a
// GPU pass failed or differs.
int measure_point(const measure_setup& setup, const std::vector<const variant*>& variants,
                  point_figures* point);

// The warm-up rule of a GPU pass: at least --warmup repetitions, then until
// `read_clocks` says the SM clock is at its maximum, or without a reading the
// set time of the pass's work. On the stand-in, whose time is CPU time that no
// wait warms, the --warmup repetitions alone.
warmth_rule pass_warmth(const measure_setup& setup);

// What the checks call the first CPU variant's result: "the CPU reference".
std::string reference_result_name(const variant& cpu);

// The rows a plain run measures: --cpu's, then --gpu's (streamed with
// --streams 2 or more).
std::vector<const variant*> run_variants(const run_options& options);

// The rows a sweep measures at every point: every CPU and every serial GPU
// row, and with --streams 2 or more the streamed ones too.
std::vector<const variant*> sweep_variants(const run_options& options);

// Frame-sized buffers the measurements hold in host memory: the two frames,
// and on the stand-in the two device buffers as well.
size_t host_frame_buffers(gpu_backend backend);

// Seconds one repetition of `v` is expected to take per pixel, on the slow
// side, for the progress line and the sweep's adaptive count.
double variant_seconds_per_pixel(const variant& v, gpu_backend backend);

// Prints the "CPU TIME" and "CUDA time" lines (medians) of a plain run's
// point; no "CUDA time" line when the GPU pass failed, and the stderr line in
// milliseconds when four decimals show too little of either.
void print_timing_lines(const point_figures& point);

// Checks a result (the interior of the output frame) against the pixels it
// must equal (rows of 3*width bytes, the bottom row first when `bottom_up`);
// reports a difference on stderr as "<what>: N bytes differ from
// <expected_name>, the first at pixel (x, y) from the top left".
bool result_matches(const unsigned char* out_frame, const unsigned char* expected, int width,
                    int height, bool bottom_up, const std::string& what, const char* expected_name);

// "GPU result", "GPU result of repetition 2 of 5" when `repeat` is above 1,
// or "GPU result of warm-up 1 of 1"; `repetition` counts from 0 over the
// `warmup` warm-ups and then the timed repetitions.
std::string gpu_result_name(int repetition, int warmup, int repeat);
