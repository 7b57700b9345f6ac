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

// The progress line of one pass's repetitions: it counts the timed ones
// only, the warm-ups being part of the wait before them. A pass of several
// kernels counts its rounds.
struct variant_progress {
    progress_line own;
    progress_line* line;

    variant_progress(const measure_setup& setup, const std::string& name,
                     double seconds_per_pixel)
        : line(setup.progress != nullptr ? setup.progress : &own) {
        if (setup.progress != nullptr) {
            progress_show(line, (setup.progress_prefix + ": " + name).c_str());
            return;
        }
        const int runs = setup.warmup + setup.repeat;
        progress_begin(line, name.c_str(), setup.repeat,
                       expected_pass_seconds(pixel_count(setup.width, setup.height), runs,
                                             seconds_per_pixel));
    }
    void done(int timed) { progress_update(line, timed); }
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
    variant_progress progress(setup, series->name,
                              variant_seconds_per_pixel(v, setup.backend));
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
        progress.done(repetition + 1 - setup.warmup);
    }
}

// The name of a GPU result in messages: gpu_result_name's, and for a warm-up
// past --warmup's count, run until the device was warm, its number alone.
std::string pass_result_name(const repetition_id& id, int warmup, int repeat) {
    if (!id.timed && id.index >= warmup)
        return "GPU result of warm-up " + std::to_string(id.index + 1);
    return gpu_result_name(id.timed ? warmup + id.index : id.index, warmup, repeat);
}

// One GPU pass of `variants` (all serial or all streamed), their
// repetitions alternating, every repetition checked against the picture
// buffer. The first result that differs stops the pass, its download left in
// the output frame; *differing is then the series it came from.
bool measure_gpu_pass(const measure_setup& setup, const std::vector<const variant*>& variants,
                      const std::string& expected_name, series_figures* series,
                      size_t* differing) {
    gpu_frames frames{setup.in_frame, setup.out_frame, setup.width, setup.height,
                      frame_border,   frame_border,    variants.front()->kernel};
    // The streams and stripes are settled here, once: the pass runs what it is given.
    stream_plan plan = variants.front()->streamed
                           ? settle_stream_plan(frame_bytes(setup.width + 2 * frame_border,
                                                            setup.height + 2 * frame_border),
                                                setup.height, setup.streams)
                           : stream_plan{};
    plan.mapped = variants.front()->mapped;
    std::vector<gpu_kernel> kernels;
    std::vector<std::string> what_prefix;
    std::string names;
    double seconds_per_pixel = 0.0;
    for (size_t k = 0; k < variants.size(); ++k) {
        const variant& v = *variants[k];
        kernels.push_back(v.kernel);
        what_prefix.push_back(message_prefix(setup) +
                              (setup.name_variants ? series[k].name + ": "
                               : v.mapped ? std::string(v.option) + " pass's "
                               : v.kernel != gpu_kernel::reference
                                   ? std::string(v.option) + " kernel's "
                                   : std::string()));
        names += (k == 0 ? "" : k + 1 == variants.size() ? " and " : ", ") + series[k].name;
        seconds_per_pixel += variant_seconds_per_pixel(v, setup.backend);
    }
    variant_progress progress(setup, names, seconds_per_pixel);
    *differing = variants.size();
    const pass_hook check = [&](const repetition_id& id) {
        const std::string what =
            what_prefix[id.kernel] + pass_result_name(id, setup.warmup, setup.repeat);
        const bool matched = result_matches(setup.out_frame, setup.pixels, setup.width,
                                            setup.height, setup.bottom_up, what,
                                            expected_name.c_str());
        if (id.timed && id.kernel + 1 == variants.size()) progress.done(id.index + 1);
        if (matched) return true;
        series[id.kernel].matched = false;
        *differing = id.kernel;
        return false;
    };
    std::vector<gpu_pass_log> logs;
    const bool completed = run_conv_cuda(setup.backend, frames, kernels, plan, pass_warmth(setup),
                                         setup.repeat, check, &logs);
    for (size_t k = 0; k < variants.size(); ++k) {
        gpu_pass_log& log = logs[k];
        series_figures& s = series[k];
        s.completed = completed;
        s.seconds = std::move(log.seconds);
        s.steps = std::move(log.steps);
        s.pinned = log.pinned;
        s.streams = log.streams;
        s.stripes = log.stripes;
        s.batch_launches = log.batch_launches;
        s.batch_kernel_ms = log.batch_kernel_ms;
        s.cold_kernel_ms = std::move(log.cold_kernel_ms);
        s.warmup = log.warmup;
        s.clocks_in_pass = log.clocks_in_pass;
    }
    if (!completed && setup.name_variants)
        report_error(setup.label.c_str(), (variants.size() == 1 ? "the " + names + " pass failed"
                                                                : "the pass of " + names + " failed")
                                              .c_str());
    return completed;
}

}  // namespace

warmth_rule pass_warmth(const measure_setup& setup) {
    warmth_rule warmth;
    warmth.min_repetitions = setup.warmup;
    if (setup.backend == gpu_backend::host_standin) return warmth;
    warmth.read_clocks = setup.read_clocks;
    warmth.work_seconds = warmup_work_seconds;
    return warmth;
}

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
    for (size_t i = 0; i < variants.size();) {
        const variant* v = variants[i];
        if (v->side == variant_side::cpu) {
            series_figures series;
            series.key = v->key;
            series.name = v->name;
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
            ++i;
            continue;
        }
        // The GPU variants that follow and run alike (serial, streamed or
        // mapped) share one pass and alternate in it.
        std::vector<const variant*> pass;
        for (; i < variants.size() && variants[i]->side == variant_side::gpu &&
               variants[i]->streamed == v->streamed && variants[i]->mapped == v->mapped;
             ++i)
            pass.push_back(variants[i]);
        const size_t first = point->series.size();
        for (const variant* gpu : pass) {
            series_figures series;
            series.key = gpu->key;
            series.name = gpu->name;
            if (gpu->streamed) series.name += " on " + std::to_string(setup.streams) + " streams";
            series.gpu = true;
            series.device_tag = setup.device_tag;
            if (!gpu_timed && setup.timed_lines) series.timed_line = "CUDA time";
            gpu_timed = true;
            point->series.push_back(std::move(series));
        }
        size_t differing = pass.size();
        const bool completed = measure_gpu_pass(setup, pass, expected_name,
                                                &point->series[first], &differing);
        // The download that differed is in the output frame: the picture
        // buffer gets it, so the saved picture shows what went wrong.
        if (completed && differing < pass.size())
            copy_from_frame(setup.out_frame, setup.width, setup.height, setup.pixels);
        if (!completed || differing < pass.size()) return cpu_agree ? 2 : 1;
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
