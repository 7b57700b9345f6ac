#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "common/device_info.h"
#include "common/link_and_clocks.h"

// The three steps of one timed GPU interval, in milliseconds, from CUDA
// events recorded around them.
struct gpu_step_ms {
    float upload = 0.0f;
    float kernel = 0.0f;
    float download = 0.0f;
};

// Everything one run measured, for the report and the JSON.
struct run_figures {
    int width = 0;
    int height = 0;
    size_t frame_bytes = 0;  // one padded frame: what each copy moves
    device_info device;
    bool pinned = true;  // false: the copies ran from pageable host memory
    // The streams the GPU pass ran its kernels on (the streamed pass adds one
    // for the uploads and one for the downloads) and the stripes it cut the
    // frame into;
    // 1 and 1 for the serial pass.
    int streams = 1;
    int stripes = 1;
    // One entry per repetition that ran; the GPU vectors may be shorter than
    // the CPU one when the GPU pass failed.
    // The CPU TIME line's filter: the reference, or the fast filter under
    // --cpu fast.
    std::vector<double> cpu_seconds;
    // Under --cpu both, the fast filter's repetitions beside the reference.
    std::vector<double> fast_cpu_seconds;
    int fast_cpu_threads = 0;         // threads the fast filter ran on; 0 when it did not run
    // The fast filter's build the processor picked ("x86-64-v4 (AVX-512)",
    // ...); empty when it did not run.
    std::string fast_cpu_build;
    std::vector<double> gpu_seconds;  // steady_clock around the interval
    std::vector<gpu_step_ms> gpu_steps;
    // "reference" or "fast": the kernel the CUDA time line timed.
    std::string gpu_kernel = "reference";
    // Under --gpu both, the fast kernel's own repetitions beside the
    // reference kernel's, with the same copies and interval.
    std::vector<double> fast_gpu_seconds;
    std::vector<gpu_step_ms> fast_gpu_steps;
    int exit_status = 0;
    // The device's PCIe link and clocks right before and right after the GPU
    // pass, through NVML; empty on the stand-in and without NVML.
    std::optional<link_and_clocks> link_before;
    std::optional<link_and_clocks> link_after;
};
