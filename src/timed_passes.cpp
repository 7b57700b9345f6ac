#include "timed_passes.h"

#include <chrono>
#include <cstdlib>
#include <string>

#include "common/diagnostics.h"
#include "common/progress.h"
#include "common/test_hooks.h"
#include "cpu/conv_cpu.h"
#include "cpu/conv_cpu_fast.h"
#include "frame/padded_frame.h"
#include "gpu/gpu_path.h"
#include "report/timing_lines.h"

namespace {

size_t pixel_count(int width, int height) {
    return static_cast<size_t>(width) * static_cast<size_t>(height);
}

}  // namespace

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
            // For the tests only: a wrong fast result, for the check to find.
            if (test_spoil_fast_cpu())
                out_frame[frame_bytes(padded_width, height / 2 + frame_border) +
                          3 * static_cast<size_t>(width / 2 + frame_border)] ^= 0xFF;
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

bool gpu_pass(gpu_backend backend, const gpu_frames& frames, int streams, int warmup, int repeat,
              const repetition_hook& after_each, gpu_pass_log* log) {
    const double per_pixel = backend == gpu_backend::host_standin ? standin_seconds_per_pixel
                                                                  : cuda_device_seconds_per_pixel;
    const char* what = frames.kernel == gpu_kernel::fast ? "GPU pass (fast kernel)" : "GPU pass";
    progress_line progress;
    progress_begin(&progress, what, warmup + repeat,
                   expected_pass_seconds(pixel_count(frames.width, frames.height), warmup + repeat,
                                         per_pixel));
    const repetition_hook each = [&](int repetition) {
        after_each(repetition);
        progress_update(&progress, repetition + 1);
    };
    const bool ran = run_conv_cuda(backend, frames, streams, warmup, repeat, each, log);
    progress_end(&progress);
    return ran;
}

namespace {

// One GPU pass with `kernel`, every repetition checked against `pixels`.
// False when the pass failed or a result differed; *ran_out says which
// (true: it ran, and its result differed). The picture buffer then holds the
// last download, so the saved picture shows what went wrong.
bool checked_gpu_pass(const run_options& options, gpu_backend backend, gpu_frames frames,
                      gpu_kernel kernel, unsigned char* pixels, bool bottom_up,
                      const char* cpu_result_name, gpu_pass_log* log, bool* ran_out) {
    const int warmup = options.warmup;
    const int repeat = options.repeat;
    bool all_match = true;
    const repetition_hook check = [&](int repetition) {
        const std::string name = (kernel == gpu_kernel::fast ? "fast kernel's " : "") +
                                 gpu_result_name(repetition, warmup, repeat);
        if (!result_matches(frames.out_frame, pixels, frames.width, frames.height, bottom_up, name,
                            cpu_result_name))
            all_match = false;
    };
    frames.kernel = kernel;
    const bool ran = gpu_pass(backend, frames, options.streams, warmup, repeat, check, log);
    *ran_out = ran;
    // The last repetition's download is in the output frame; when every
    // repetition matched, the picture buffer holds it already.
    if (ran && !all_match) copy_from_frame(frames.out_frame, frames.width, frames.height, pixels);
    return ran && all_match;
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
    if (options.cpu != cpu_choice::reference) {
        figures->fast_cpu_threads = conv_cpu_fast_threads();
        figures->fast_cpu_build = conv_cpu_fast_clone();
    }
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

    const gpu_frames frames{in_frame, out_frame, width, height, frame_border, frame_border};
    gpu_pass_log log;
    const gpu_kernel timed_kernel =
        options.gpu == gpu_choice::fast ? gpu_kernel::fast : gpu_kernel::reference;
    figures->link_before = read_link_and_clocks(backend);
    bool ran = false;
    bool gpu_ok = checked_gpu_pass(options, backend.backend, frames, timed_kernel, pixels,
                                   bottom_up, cpu_result_name, &log, &ran);
    // A pass that failed has no time to show: a zero would read as an
    // infinitely fast GPU. A result that differs was timed all the same.
    if (ran) print_timing_line("CUDA time", log.seconds);
    const std::string milliseconds = milliseconds_notice(figures->cpu_seconds, log.seconds);
    if (!milliseconds.empty()) report_notice(milliseconds.c_str());
    figures->gpu_seconds = log.seconds;
    figures->gpu_steps = log.steps;
    figures->gpu_kernel = timed_kernel == gpu_kernel::fast ? "fast" : "reference";
    figures->pinned = log.pinned;
    figures->streams = log.streams;
    figures->stripes = log.stripes;
    if (gpu_ok && options.gpu == gpu_choice::both) {
        gpu_ok = checked_gpu_pass(options, backend.backend, frames, gpu_kernel::fast, pixels,
                                  bottom_up, cpu_result_name, &log, &ran);
        figures->fast_gpu_seconds = log.seconds;
        figures->fast_gpu_steps = log.steps;
    }
    figures->link_after = read_link_and_clocks(backend);
    if (!cpu_filters_agree) return 1;
    return gpu_ok ? 0 : 2;
}
