#include "timed_passes.h"

#include <chrono>
#include <string>

#include "common/diagnostics.h"
#include "common/progress.h"
#include "cpu/conv_cpu.h"
#include "cpu/conv_cpu_fast.h"
#include "files/standard_streams.h"
#include "frame/padded_frame.h"
#include "gpu/gpu_path.h"
#include "report/statistics.h"

namespace {

size_t pixel_count(int width, int height) {
    return static_cast<size_t>(width) * static_cast<size_t>(height);
}

void print_timing_line(const char* label, const std::vector<double>& seconds) {
    print_stdout_line("%s: %4.4f\n", label, median_of(seconds));
}

// One CPU filter into the output frame, `warmup` times untimed, then timed
// `repeat` times.
void cpu_pass(bool fast, const unsigned char* in_frame, unsigned char* out_frame, int width,
              int height, int warmup, int repeat, std::vector<double>* seconds) {
    float filter_cpu[25];
    fill_laplacian(filter_cpu);
    const int padded_width = width + 2 * frame_border;
    progress_line progress;
    const int runs = warmup + repeat;
    progress_begin(
        &progress, fast ? "fast CPU pass" : "CPU pass", runs,
        expected_pass_seconds(pixel_count(width, height), runs,
                              fast ? cpu_fast_seconds_per_pixel : cpu_reference_seconds_per_pixel));
    for (int repetition = 0; repetition < runs; ++repetition) {
        const auto start = std::chrono::steady_clock::now();
        if (fast) {
            conv_cpu_fast(height, width, padded_width, in_frame, out_frame);
        } else {
            conv_cpu(height, width, padded_width, filter_cpu, in_frame, out_frame);
        }
        const auto stop = std::chrono::steady_clock::now();
        if (repetition >= warmup)
            seconds->push_back(std::chrono::duration<double>(stop - start).count());
        progress_update(&progress, repetition + 1);
    }
    progress_end(&progress);
}

}  // namespace

bool result_matches(const unsigned char* out_frame, const unsigned char* expected, int width,
                    int height, bool bottom_up, const std::string& what,
                    const char* expected_name) {
    int first_x = 0;
    int first_y = 0;
    const size_t differing =
        compare_frame_interior(out_frame, expected, width, height, bottom_up, &first_x, &first_y);
    if (differing == 0) return true;
    const std::string why = std::to_string(differing) + " bytes differ from " + expected_name +
                            ", the first at pixel (" + std::to_string(first_x) + ", " +
                            std::to_string(first_y) + ") from the top left";
    report_error(what.c_str(), why.c_str());
    return false;
}

std::string gpu_result_name(int repetition, int warmup, int repeat) {
    if (repetition < warmup) {
        return "GPU result of warm-up " + std::to_string(repetition + 1) + " of " +
               std::to_string(warmup);
    }
    return repeat == 1 ? std::string("GPU result")
                       : "GPU result of repetition " + std::to_string(repetition - warmup + 1) +
                             " of " + std::to_string(repeat);
}

int run_timed_passes(const run_options& options, const backend_choice& backend,
                     unsigned char* in_frame, unsigned char* out_frame, unsigned char* pixels,
                     int width, int height, bool bottom_up, run_figures* figures) {
    const int warmup = options.warmup;
    const int repeat = options.repeat;
    const bool fast_timed = options.cpu == cpu_choice::fast;
    if (options.cpu != cpu_choice::reference) figures->fast_cpu_threads = conv_cpu_fast_threads();
    cpu_pass(fast_timed, in_frame, out_frame, width, height, warmup, repeat, &figures->cpu_seconds);
    print_timing_line("CPU TIME", figures->cpu_seconds);
    // The picture buffer keeps the CPU result: it is the reference for the
    // checks, and what gets saved if the GPU pass fails.
    copy_from_frame(out_frame, width, height, pixels);
    const char* cpu_result_name = fast_timed ? "the fast CPU filter's result" : "the CPU reference";
    // Under --cpu both the fast filter's last result must equal the
    // reference too. A difference there is a fault of this program, not of
    // the GPU: the run fails with status 1.
    bool cpu_filters_agree = true;
    if (options.cpu == cpu_choice::both) {
        cpu_pass(true, in_frame, out_frame, width, height, warmup, repeat,
                 &figures->fast_cpu_seconds);
        cpu_filters_agree = result_matches(out_frame, pixels, width, height, bottom_up,
                                           "fast CPU filter", "the CPU reference");
    }

    const double per_pixel = backend.backend == gpu_backend::host_standin
                                 ? standin_seconds_per_pixel
                                 : cuda_device_seconds_per_pixel;
    progress_line progress;
    progress_begin(&progress, "GPU pass", warmup + repeat,
                   expected_pass_seconds(pixel_count(width, height), warmup + repeat, per_pixel));
    bool all_match = true;
    const repetition_hook check = [&](int repetition) {
        if (!result_matches(out_frame, pixels, width, height, bottom_up,
                            gpu_result_name(repetition, warmup, repeat), cpu_result_name))
            all_match = false;
        progress_update(&progress, repetition + 1);
    };
    const gpu_frames frames{in_frame, out_frame, width, height, frame_border, frame_border};
    gpu_pass_log log;
    const bool ran =
        run_conv_cuda(backend.backend, frames, options.streams, warmup, repeat, check, &log);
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
    if (!cpu_filters_agree) return 1;
    return ran && all_match ? 0 : 2;
}
