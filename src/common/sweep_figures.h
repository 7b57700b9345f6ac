#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "common/device_info.h"
#include "common/link_and_clocks.h"
#include "common/run_figures.h"

// An image size in pixels, as --sweep names it: "1920x1080".
struct image_size {
    int width = 0;
    int height = 0;
};

// One variant's figures at one sweep point: a CPU filter, a GPU pass, or a
// GPU pass's kernel step alone (the data already on the device).
struct sweep_series {
    std::string key;   // stable name for the JSON and the tools: "gpu_reference"
    std::string name;  // as the table prints it: "GPU reference"
    bool gpu = false;
    bool kernel_only = false;        // seconds are the kernel step's, from the CUDA events
    std::vector<double> seconds;     // one per timed repetition that ran
    std::vector<gpu_step_ms> steps;  // GPU passes: the steps of each repetition
};

struct sweep_point {
    image_size size;
    size_t frame_bytes = 0;  // one padded frame: what each copy moves
    int repeat = 0;          // timed repetitions of every variant
    std::vector<sweep_series> series;
    // Every repetition of every variant gave the CPU reference's bytes.
    bool results_match = true;
};

// A size the sweep left out, and why ("its frames need 1.6 GB, 1.2 GB available").
struct skipped_size {
    image_size size;
    std::string why;
};

// Everything a sweep measured, for the table, the crossovers and the JSON.
struct sweep_figures {
    device_info device;
    // The link and clocks before the first point and after the last; empty
    // without NVML, as on the stand-in.
    std::optional<link_and_clocks> link_before;
    std::optional<link_and_clocks> link_after;
    bool repeat_adapts = true;        // no --repeat: each point's count follows its size
    std::vector<sweep_point> points;  // in sweep order, as far as the sweep got
    std::vector<skipped_size> skipped;
    std::string failed_point;  // the point whose check or pass failed; empty when none did
    int exit_status = 0;
};

// "1920x1080".
inline std::string size_name(const image_size& size) {
    return std::to_string(size.width) + "x" + std::to_string(size.height);
}

inline double megapixels(const image_size& size) {
    return static_cast<double>(size.width) * static_cast<double>(size.height) / 1e6;
}
