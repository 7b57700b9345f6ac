#include "timed_passes.h"

#include <chrono>
#include <cstdlib>
#include <string>

#include "common/diagnostics.h"
#include "common/test_hooks.h"
#include "cpu/conv_cpu.h"
#include "cpu/conv_cpu_fast.h"
#include "frame/padded_frame.h"
#include "gpu/gpu_path.h"
#include "report/timing_lines.h"

namespace {

// What every message about a result starts with: "sweep point 64x64: ", or
// nothing in a plain run.
std::string message_prefix(const measure_setup& setup) {
    return setup.label.empty() ? std::string() : setup.label + ": ";
}

size_t pixel_count(int width, int height) {
    return static_cast<size_t>(width) * static_cast<size_t>(height);
}

// The progress line of one variant's repetitions: it counts the timed ones
// only, the warm-ups being part of the wait before them.
struct variant_progress {
    progress_line own;
    progress_line* line;
    int warmup;

    variant_progress(const measure_setup& setup, const variant& v, const std::string& name)
        : line(setup.progress != nullptr ? setup.progress : &own), warmup(setup.warmup) {
        if (setup.progress != nullptr) {
            progress_show(line, (setup.progress_prefix + ": " + name).c_str());
            return;
        }
        const int runs = setup.warmup + setup.repeat;
        progress_begin(line, v.name, setup.repeat,
                       expected_pass_seconds(pixel_count(setup.width, setup.height), runs,
                                             variant_seconds_per_pixel(v, setup.backend)));
    }
    void done(int repetition) { progress_update(line, repetition + 1 - warmup); }
    ~variant_progress() {
        if (line == &own) progress_end(line);
    }
    variant_progress(const variant_progress&) = delete;
    variant_progress& operator=(const variant_progress&) = delete;
};

// One CPU filter into the output frame, `warmup` times untimed, then timed
// `repeat` times.
void measure_cpu(const measure_setup& setup, const variant& v, series_figures* series) {
    float filter_cpu[25];
    fill_laplacian(filter_cpu);
    const int padded_width = setup.width + 2 * frame_border;
    if (v.filter == cpu_filter::fast) {
        series->threads = conv_cpu_fast_threads();
        series->build = conv_cpu_fast_clone();
    }
    variant_progress progress(setup, v, series->name);
    for (int repetition = 0; repetition < setup.warmup + setup.repeat; ++repetition) {
        const auto start = std::chrono::steady_clock::now();
        if (v.filter == cpu_filter::fast) {
            conv_cpu_fast(setup.height, setup.width, padded_width, setup.in_frame,
                          setup.out_frame);
        } else {
            conv_cpu(setup.height, setup.width, padded_width, filter_cpu, setup.in_frame,
                     setup.out_frame);
        }
        const auto stop = std::chrono::steady_clock::now();
        // For the tests only, outside the interval: a wrong fast result, for
        // the check to find.
        if (v.filter == cpu_filter::fast && test_spoil_fast_cpu())
            setup.out_frame[frame_bytes(padded_width, setup.height / 2 + frame_border) +
                            3 * static_cast<size_t>(setup.width / 2 + frame_border)] ^= 0xFF;
        if (repetition >= setup.warmup)
            series->seconds.push_back(std::chrono::duration<double>(stop - start).count());
        progress.done(repetition);
    }
}

// One GPU pass, every repetition checked against the picture buffer.
void measure_gpu(const measure_setup& setup, const variant& v, const std::string& expected_name,
                 series_figures* series) {
    gpu_frames frames{setup.in_frame, setup.out_frame, setup.width, setup.height,
                      frame_border,   frame_border,    v.kernel};
    // The streams and stripes are settled here, once: the pass runs what it is given.
    stream_plan plan = v.streamed ? settle_stream_plan(frame_bytes(setup.width + 2 * frame_border,
                                                                   setup.height + 2 * frame_border),
                                                       setup.height, setup.streams)
                                  : stream_plan{};
    plan.mapped = v.mapped;
    const std::string what_prefix =
        message_prefix(setup) + (setup.name_variants ? series->name + ": "
                       : v.kernel != gpu_kernel::reference ? std::string(v.option) + " kernel's "
                                                           : std::string());
    variant_progress progress(setup, v, series->name);
    const repetition_hook check = [&](int repetition) {
        const std::string what =
            what_prefix + gpu_result_name(repetition, setup.warmup, setup.repeat);
        if (!result_matches(setup.out_frame, setup.pixels, setup.width, setup.height,
                            setup.bottom_up, what, expected_name.c_str()))
            series->matched = false;
        progress.done(repetition);
    };
    gpu_pass_log log;
    series->completed =
        run_conv_cuda(setup.backend, frames, plan, setup.warmup, setup.repeat, check, &log);
    series->seconds = log.seconds;
    series->steps = log.steps;
    series->pinned = log.pinned;
    series->streams = log.streams;
    series->stripes = log.stripes;
    series->batch_launches = log.batch_launches;
    series->batch_kernel_ms = log.batch_kernel_ms;
    series->cold_kernel_ms = log.cold_kernel_ms;
    if (!series->completed && setup.name_variants)
        report_error(setup.label.c_str(),
                     ("the " + series->name + " pass failed").c_str());
}

}  // namespace

size_t host_frame_buffers(gpu_backend backend) {
    return backend == gpu_backend::host_standin ? 4 : 2;
}

double variant_seconds_per_pixel(const variant& v, gpu_backend backend) {
    if (v.side == variant_side::cpu) {
        return v.filter == cpu_filter::fast ? cpu_fast_seconds_per_pixel
                                            : cpu_reference_seconds_per_pixel;
    }
    return backend == gpu_backend::host_standin ? standin_seconds_per_pixel
                                                : cuda_device_seconds_per_pixel;
}

std::string reference_result_name(const variant& cpu) {
    return cpu.filter == cpu_filter::reference
               ? "the CPU reference"
               : "the " + std::string(cpu.name) + " filter's result";
}

std::vector<const variant*> run_variants(const run_options& options) {
    std::vector<const variant*> rows = options.cpu_variants;
    for (const variant* gpu : options.gpu_variants) {
        // A row with no streamed form (mapped: no copies to overlap) runs as it is.
        const variant* streamed = find_variant(variant_side::gpu, gpu->option, true);
        rows.push_back(options.streams > 1 && streamed != nullptr ? streamed : gpu);
    }
    return rows;
}

std::vector<const variant*> sweep_variants(const run_options& options) {
    // Serial rows first, then the streamed ones, each in table order.
    std::vector<const variant*> rows;
    for (const bool streamed : {false, true}) {
        if (streamed && options.streams <= 1) break;
        for (const variant& row : variant_table())
            if (row.streamed == streamed) rows.push_back(&row);
    }
    return rows;
}

int measure_point(const measure_setup& setup, const std::vector<const variant*>& variants,
                  point_figures* point) {
    point->repeat = setup.repeat;
    const variant* reference = nullptr;
    std::string expected_name = setup.reference_name;
    bool cpu_agree = true;
    bool gpu_timed = false;
    for (const variant* v : variants) {
        series_figures series;
        series.key = v->key;
        series.name = v->name;
        if (v->streamed) series.name += " on " + std::to_string(setup.streams) + " streams";
        series.gpu = v->side == variant_side::gpu;
        if (series.gpu) series.device_tag = setup.device_tag;
        if (v->side == variant_side::cpu) {
            measure_cpu(setup, *v, &series);
            if (reference == nullptr) {
                // The picture buffer keeps this result: the reference for the
                // checks, and what gets saved if the GPU pass fails.
                reference = v;
                if (setup.timed_lines) series.timed_line = "CPU TIME";
                expected_name = reference_result_name(*v);
                copy_from_frame(setup.out_frame, setup.width, setup.height, setup.pixels);
            } else {
                series.matched =
                    result_matches(setup.out_frame, setup.pixels, setup.width, setup.height,
                                   setup.bottom_up, message_prefix(setup) + v->name + " filter",
                                   expected_name.c_str());
                cpu_agree = cpu_agree && series.matched;
            }
            point->series.push_back(std::move(series));
            continue;
        }
        if (!gpu_timed && setup.timed_lines) series.timed_line = "CUDA time";
        gpu_timed = true;
        measure_gpu(setup, *v, expected_name, &series);
        const bool passed = series.completed && series.matched;
        // The last repetition's download is in the output frame; when every
        // repetition matched, the picture buffer holds it already.
        if (series.completed && !series.matched)
            copy_from_frame(setup.out_frame, setup.width, setup.height, setup.pixels);
        point->series.push_back(std::move(series));
        if (!passed) return cpu_agree ? 2 : 1;
    }
    return cpu_agree ? 0 : 1;
}

void print_timing_lines(const point_figures& point) {
    const series_figures* cpu = timed_series(point, "CPU TIME");
    const series_figures* gpu = timed_series(point, "CUDA time");
    if (cpu != nullptr) print_timing_line("CPU TIME", cpu->seconds);
    // A pass that failed has no time to show: a zero would read as an
    // infinitely fast GPU. A result that differs was timed all the same.
    if (gpu == nullptr || !gpu->completed) return;
    print_timing_line("CUDA time", gpu->seconds);
    const std::string milliseconds =
        milliseconds_notice(cpu != nullptr ? cpu->seconds : std::vector<double>{}, gpu->seconds);
    if (!milliseconds.empty()) report_notice(milliseconds.c_str());
}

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
