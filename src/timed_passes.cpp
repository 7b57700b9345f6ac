#include "timed_passes.h"

#include <chrono>
#include <string>

#include "conv_cpu.h"
#include "diagnostics.h"
#include "gpu/gpu_path.h"
#include "padded_frame.h"
#include "progress.h"
#include "report/statistics.h"
#include "standard_streams.h"

namespace {

size_t pixel_count(int width, int height) {
    return static_cast<size_t>(width) * static_cast<size_t>(height);
}

void print_timing_line(const char* label, const std::vector<double>& seconds) {
    print_stdout_line("%s: %4.4f\n", label, median_of(seconds));
}

// The CPU reference, timed `repeat` times into the output frame.
void cpu_pass(const unsigned char* in_frame, unsigned char* out_frame, int width, int height,
              int repeat, std::vector<double>* seconds) {
    float filter_cpu[25];
    fill_laplacian(filter_cpu);
    const int padded_width = width + 2 * frame_border;
    progress_line progress;
    progress_begin(
        &progress, "CPU pass", repeat,
        expected_pass_seconds(pixel_count(width, height), repeat, cpu_reference_seconds_per_pixel));
    for (int repetition = 0; repetition < repeat; ++repetition) {
        const auto start = std::chrono::steady_clock::now();
        conv_cpu(height, width, padded_width, filter_cpu, in_frame, out_frame);
        const auto stop = std::chrono::steady_clock::now();
        seconds->push_back(std::chrono::duration<double>(stop - start).count());
        progress_update(&progress, repetition + 1);
    }
    progress_end(&progress);
}

}  // namespace

bool gpu_result_matches(const unsigned char* out_frame, const unsigned char* reference, int width,
                        int height, int repetition, int repeat) {
    int first_x = 0;
    int first_y = 0;
    const size_t differing =
        compare_frame_interior(out_frame, reference, width, height, &first_x, &first_y);
    if (differing == 0) return true;
    const std::string what = repeat == 1
                                 ? std::string("GPU result")
                                 : "GPU result of repetition " + std::to_string(repetition + 1) +
                                       " of " + std::to_string(repeat);
    const std::string why = std::to_string(differing) + " bytes differ from the CPU reference, " +
                            "the first at pixel (" + std::to_string(first_x) + ", " +
                            std::to_string(first_y) + ")";
    report_error(what.c_str(), why.c_str());
    return false;
}

int run_timed_passes(const run_options& options, const backend_choice& backend,
                     unsigned char* in_frame, unsigned char* out_frame, unsigned char* pixels,
                     int width, int height, run_figures* figures) {
    const int repeat = options.repeat;
    cpu_pass(in_frame, out_frame, width, height, repeat, &figures->cpu_seconds);
    print_timing_line("CPU TIME", figures->cpu_seconds);
    // The picture buffer keeps the CPU result: it is the reference for the
    // checks, and what gets saved if the GPU pass fails.
    copy_from_frame(out_frame, width, height, pixels);

    const double per_pixel = backend.backend == gpu_backend::host_standin
                                 ? standin_seconds_per_pixel
                                 : cuda_device_seconds_per_pixel;
    progress_line progress;
    progress_begin(&progress, "GPU pass", repeat,
                   expected_pass_seconds(pixel_count(width, height), repeat, per_pixel));
    bool all_match = true;
    const repetition_hook check = [&](int repetition) {
        if (!gpu_result_matches(out_frame, pixels, width, height, repetition, repeat))
            all_match = false;
        progress_update(&progress, repetition + 1);
    };
    const gpu_frames frames{in_frame, out_frame, width, height, frame_border, frame_border};
    gpu_pass_log log;
    const bool ran = run_conv_cuda(backend.backend, frames, options.streams, repeat, check, &log);
    progress_end(&progress);
    print_timing_line("CUDA time", log.seconds);
    figures->gpu_seconds = log.seconds;
    figures->gpu_steps = log.steps;
    figures->pinned = log.pinned;
    figures->streams = log.streams;
    figures->stripes = log.stripes;
    // The last repetition's download is in the output frame; when every
    // repetition matched, the picture buffer holds it already.
    if (ran && !all_match) copy_from_frame(out_frame, width, height, pixels);
    return ran && all_match ? 0 : 2;
}
