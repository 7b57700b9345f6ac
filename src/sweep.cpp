#include "sweep.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "common/diagnostics.h"
#include "common/progress.h"
#include "common/sweep_figures.h"
#include "files/standard_streams.h"
#include "frame/fresh_memory.h"
#include "frame/memory_budget.h"
#include "frame/padded_frame.h"
#include "frame/tile_pixels.h"
#include "gpu/gpu_path.h"
#include "report/run_summary.h"
#include "report/sweep_json.h"
#include "report/sweep_table.h"
#include "timed_passes.h"

namespace {

// One way of running the GPU pass; every point runs each of them.
struct gpu_variant {
    std::string key;
    std::string name;
    gpu_kernel kernel;
    int streams;
};

// Both kernels, serial, and with --streams on streams as well.
std::vector<gpu_variant> gpu_variants(const run_options& options) {
    std::vector<gpu_variant> variants = {
        {"gpu_reference", "GPU reference", gpu_kernel::reference, 1},
        {"gpu_fast", "fast GPU", gpu_kernel::fast, 1},
    };
    if (options.streams > 1) {
        const std::string on = " on " + std::to_string(options.streams) + " streams";
        const size_t serial = variants.size();
        for (size_t i = 0; i < serial; ++i) {
            gpu_variant streamed = variants[i];
            streamed.key += "_streams";
            streamed.name += on;
            streamed.streams = options.streams;
            variants.push_back(std::move(streamed));
        }
    }
    return variants;
}

// Without --repeat each point gets about this long, its count clamped to
// sweep_repeat_min..sweep_repeat_max: small sizes many repetitions, large
// ones at least a spread. The default ladder so takes well under a minute on
// the stand-in of a 2-core machine.
constexpr double sweep_point_seconds = 3.0;
constexpr int sweep_repeat_min = 3;
constexpr int sweep_repeat_max = 50;

int point_repeat(const run_options& options, const backend_choice& backend, size_t pixels,
                 size_t gpu_variant_count) {
    if (options.repeat_given) return options.repeat;
    const double gpu_per_pixel = backend.backend == gpu_backend::host_standin
                                     ? standin_seconds_per_pixel
                                     : cuda_device_seconds_per_pixel;
    const double per_repetition =
        expected_pass_seconds(pixels, 1,
                              cpu_reference_seconds_per_pixel + cpu_fast_seconds_per_pixel +
                                  static_cast<double>(gpu_variant_count) * gpu_per_pixel);
    const double fitting = sweep_point_seconds / per_repetition;
    if (fitting >= sweep_repeat_max) return sweep_repeat_max;
    return std::max(sweep_repeat_min, static_cast<int>(fitting));
}

std::string megabytes(size_t bytes) { return std::to_string((bytes + 999999) / 1000000) + " MB"; }

// Why a size cannot run here, or empty when it can: the kernel's offsets,
// then the memory budget for the picture, both frames and, on the stand-in,
// the two device buffers it keeps in host memory.
std::string reason_to_skip(const image_size& size, const backend_choice& backend) {
    const int padded_width = size.width + 2 * frame_border;
    const int padded_height = size.height + 2 * frame_border;
    if (!kernel_offsets_fit(padded_width, padded_height))
        return "too large for the kernel's 32-bit frame offsets";
    const size_t frames = backend.backend == gpu_backend::host_standin ? 4 : 2;
    const size_t needed = frames * frame_bytes(padded_width, padded_height) +
                          3 * static_cast<size_t>(size.width) * static_cast<size_t>(size.height);
    const size_t available = allocatable_bytes();
    if (needed <= available) return "";
    return "its buffers need " + megabytes(needed) + ", " + megabytes(available) + " available";
}

struct point_run {
    const backend_choice& backend;
    const std::vector<gpu_variant>& variants;
    unsigned char* in_frame;
    unsigned char* out_frame;
    unsigned char* reference;  // the CPU reference's result, rows as the frames hold them
    bool bottom_up;
    int warmup;
    std::string label;  // "sweep point 1280x720"
    progress_line* progress;
    std::string progress_prefix;  // "sweep: 1280x720, point 3 of 8"
};

void show_progress(const point_run& run, const std::string& variant) {
    progress_show(run.progress, (run.progress_prefix + ": " + variant).c_str());
}

// Both CPU filters; the reference's result becomes the reference. Returns 0,
// or 1 when the fast filter's result differs from it.
int run_cpu_variants(const point_run& run, sweep_point* point) {
    const int width = point->size.width;
    const int height = point->size.height;
    for (const bool fast : {false, true}) {
        sweep_series series;
        series.key = fast ? "cpu_fast" : "cpu_reference";
        series.name = fast ? "fast CPU" : "CPU reference";
        show_progress(run, series.name);
        cpu_pass(fast, run.in_frame, run.out_frame, width, height, run.warmup, point->repeat,
                 &series.seconds);
        point->series.push_back(std::move(series));
        if (!fast) {
            copy_from_frame(run.out_frame, width, height, run.reference);
        } else if (!result_matches(run.out_frame, run.reference, width, height, run.bottom_up,
                                   run.label + ": fast CPU filter", "the CPU reference")) {
            point->results_match = false;
            return 1;
        }
    }
    return 0;
}

// Each GPU variant, its result checked after every repetition; a serial
// pass's kernel step also makes the kernel-only series. Returns 0, or 2 when
// a pass failed or a result differs.
int run_gpu_variants(const point_run& run, sweep_point* point) {
    const int width = point->size.width;
    const int height = point->size.height;
    gpu_frames frames{run.in_frame, run.out_frame, width, height, frame_border, frame_border};
    for (const gpu_variant& variant : run.variants) {
        frames.kernel = variant.kernel;
        show_progress(run, variant.name);
        const repetition_hook check = [&](int repetition) {
            const std::string what = run.label + ": " + variant.name + " " +
                                     gpu_result_name(repetition, run.warmup, point->repeat);
            if (!result_matches(run.out_frame, run.reference, width, height, run.bottom_up, what,
                                "the CPU reference"))
                point->results_match = false;
        };
        gpu_pass_log log;
        const bool ran = gpu_pass(run.backend.backend, frames, variant.streams, run.warmup,
                                  point->repeat, check, &log);
        sweep_series whole{variant.key, variant.name, true, false, log.seconds, log.steps};
        point->series.push_back(std::move(whole));
        if (variant.streams == 1) {
            // On streams the kernel step is what it adds to the interval, not the kernel alone.
            sweep_series kernel{
                variant.key + "_kernel", variant.name + " kernel only", true, true, {}, {}};
            for (const gpu_step_ms& steps : log.steps)
                kernel.seconds.push_back(step_ms_as_double(steps.kernel) / 1e3);
            point->series.push_back(std::move(kernel));
        }
        if (!ran) report_error(run.label.c_str(), ("the " + variant.name + " pass failed").c_str());
        if (!ran || !point->results_match) return 2;
    }
    return 0;
}

// One point, from the picture tiled out of the input to its figures.
int run_point(const run_options& options, const backend_choice& backend, const input_image& image,
              const std::vector<gpu_variant>& variants, const std::string& progress_prefix,
              progress_line* progress, sweep_point* point) {
    const int width = point->size.width;
    const int height = point->size.height;
    const size_t pixel_count = static_cast<size_t>(width) * static_cast<size_t>(height);
    point->frame_bytes = frame_bytes(width + 2 * frame_border, height + 2 * frame_border);
    point->repeat = point_repeat(options, backend, pixel_count, variants.size());
    const std::unique_ptr<unsigned char, fresh_block_deleter> pixels(
        map_fresh_block(3 * pixel_count));
    unsigned char* in_frame = nullptr;
    unsigned char* out_frame = nullptr;
    if (pixels) {
        tile_pixels(image.pixels, image.width, image.height, pixels.get(), width, height,
                    image.bottom_up);
    }
    if (!pixels || !prepare_frames(pixels.get(), width, height, nullptr, &in_frame, &out_frame)) {
        report_error(("sweep point " + size_name(point->size)).c_str(), "out of memory");
        return 1;
    }
    const point_run run{
        backend,      variants,        in_frame,       out_frame,
        pixels.get(), image.bottom_up, options.warmup, "sweep point " + size_name(point->size),
        progress,     progress_prefix};
    int status = run_cpu_variants(run, point);
    if (status == 0) status = run_gpu_variants(run, point);
    free_host_buffers(&in_frame, &out_frame);
    return status;
}

}  // namespace

int run_sweep(const run_options& options, const backend_choice& backend, input_image* image) {
    // The sweep makes its pictures from the decoded pixels alone.
    image->file_bytes.reset();
    sweep_figures figures;
    figures.device = backend.device;
    figures.repeat_adapts = !options.repeat_given;
    const std::vector<gpu_variant> variants = gpu_variants(options);
    progress_line progress;
    figures.link_before = read_link_and_clocks(backend);
    int status = 0;
    const size_t count = options.sweep_sizes.size();
    for (size_t i = 0; i < count && status == 0; ++i) {
        const image_size& size = options.sweep_sizes[i];
        const std::string why = reason_to_skip(size, backend);
        if (!why.empty()) {
            report_notice(("sweep: skipping " + size_name(size) + ": " + why).c_str());
            figures.skipped.push_back({size, why});
            continue;
        }
        sweep_point point;
        point.size = size;
        const std::string prefix = "sweep: " + size_name(size) + ", point " +
                                   std::to_string(i + 1) + " of " + std::to_string(count);
        status = run_point(options, backend, *image, variants, prefix, &progress, &point);
        if (status != 0) figures.failed_point = size_name(size);
        figures.points.push_back(std::move(point));
    }
    progress_end(&progress);
    // Nothing measured is no result, though each skip was reasoned.
    if (status == 0 && figures.points.empty()) {
        report_error("--sweep", "no size was run: every one was skipped");
        status = 1;
    }
    figures.link_after = read_link_and_clocks(backend);
    figures.exit_status = status;
    print_stdout_line("%s", sweep_table_text(figures).c_str());
    if (const char* failure = stdout_failure()) {
        report_error("standard output",
                     (std::string("the sweep table could not be written: ") + failure).c_str());
        if (status == 0) status = 1;
        figures.exit_status = status;
    }
    if (!options.json_path.empty() && !write_sweep_json(options.json_path, options, figures))
        status = 1;
    return status;
}
