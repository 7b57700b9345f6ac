#include "report/timing_report.h"

#include <cstdarg>
#include <cstdio>
#include <optional>
#include <utility>

#include "report/run_summary.h"

namespace {

constexpr int label_width = 18;
constexpr int figure_width = 10;

// printf onto the end of `text`.
__attribute__((format(printf, 2, 3))) void append(std::string* text, const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length > 0) {
        const size_t old_size = text->size();
        text->resize(old_size + static_cast<size_t>(length) + 1);
        const int written =
            std::vsnprintf(&(*text)[old_size], static_cast<size_t>(length) + 1, format, args);
        // A failed second pass leaves the text as it was rather than half a field.
        text->resize(written == length ? old_size + static_cast<size_t>(length) : old_size);
    }
    va_end(args);
}

// Ends the line without the padding the last column left.
void end_line(std::string* text) {
    const size_t end = text->find_last_not_of(' ');
    text->resize(end == std::string::npos ? 0 : end + 1);
    text->push_back('\n');
}

void append_label(std::string* text, const char* label) {
    append(text, "  %-*s", label_width, label);
}

const char* plural(size_t count) { return count == 1 ? "" : "s"; }

// Two decimals for small rates, whole numbers for large ones.
void append_rate(std::string* text, double rate, const char* unit) {
    append(text, "%.*f %s", rate >= 100.0 ? 0 : 2, rate, unit);
}

// One pass's row: min, median and max, then what the pass achieved. A pass
// that stopped early says how far it got.
void append_pass(std::string* text, const char* label, const sample_summary& seconds, int repeat,
                 const std::optional<double>& megapixels_per_s) {
    append_label(text, label);
    if (seconds.count == 0) {
        append(text, "no repetition completed\n");
        return;
    }
    append(text, "%-*.4f%-*.4f%-*.4f", figure_width, seconds.min, figure_width, seconds.median,
           figure_width, seconds.max);
    const char* separator = "";
    if (megapixels_per_s) {
        append_rate(text, *megapixels_per_s, "Mpixel/s");
        separator = "; ";
    }
    if (seconds.count < static_cast<size_t>(repeat)) {
        append(text, "%sonly %zu of %d repetitions ran", separator, seconds.count, repeat);
    }
    end_line(text);
}

// One step of the GPU interval: its median from the events, then its rate,
// or `without_rate` when it has none.
void append_step(std::string* text, const char* label, double median_ms,
                 const std::optional<double>& rate, const char* unit,
                 const char* without_rate = "too short to measure") {
    append_label(text, label);
    append(text, "%-*s%-*.3f%-*s", figure_width, "", figure_width, median_ms, figure_width, "");
    if (rate) {
        append_rate(text, *rate, unit);
    } else {
        append(text, "%s", without_rate);
    }
    end_line(text);
}

void append_device(std::string* text, const device_info& device) {
    append_label(text, "device");
    if (device.standin) {
        append(text, "host stand-in: its GPU figures are CPU time, not a GPU measurement\n");
        return;
    }
    append(text, "%s (device %d, %s)\n", device.name.c_str(), device.index,
           device_facts(device).c_str());
}

void append_ratio(std::string* text, const char* label, const std::optional<double>& ratio) {
    append_label(text, label);
    if (ratio) {
        append(text, "%.2f (medians)\n", *ratio);
    } else {
        append(text, "no ratio: the GPU pass has no time\n");
    }
}

// Which CPU filter ran, said only when it is not the reference alone.
void append_cpu_filter(std::string* text, cpu_choice cpu, int fast_threads) {
    if (cpu == cpu_choice::reference) return;
    append_label(text, "CPU filter");
    append(text, "%sfast (vectorised, %d thread%s)\n",
           cpu == cpu_choice::both ? "the reference, and beside it " : "", fast_threads,
           plural(static_cast<size_t>(fast_threads)));
}

}  // namespace

std::string timing_report_text(const run_options& options, const run_figures& figures) {
    const run_summary summary = summarize_run(figures);
    std::string text;
    append(&text, "timing report, %d repetition%s of each pass after %d untimed warm-up%s\n",
           options.repeat, plural(static_cast<size_t>(options.repeat)), options.warmup,
           plural(static_cast<size_t>(options.warmup)));
    append_label(&text, "image");
    append(&text, "%d x %d, %.2f Mpixel\n", figures.width, figures.height,
           static_cast<double>(summary.pixels) / 1e6);
    append_label(&text, "bytes each way");
    append(&text, "%zu (the padded frame, uploaded and downloaded once a repetition)\n",
           figures.frame_bytes);
    append_device(&text, figures.device);
    if (!figures.pinned) {
        append_label(&text, "host memory");
        append(&text, "pageable: the copies ran without page-locked buffers\n");
    }
    if (figures.streams > 1) {
        append_label(&text, "streams");
        append(&text,
               "%d for kernels, one for uploads, one for downloads; the frame cut into %d "
               "stripes whose copies and kernels overlap\n",
               figures.streams, figures.stripes);
    }
    append_cpu_filter(&text, options.cpu, figures.fast_cpu_threads);
    // Under --cpu fast the CPU TIME figures are the fast filter's.
    const char* timed_cpu = options.cpu == cpu_choice::fast ? "fast CPU" : "CPU";
    const std::string timed_cpu_pass = std::string(timed_cpu) + " pass (s)";
    const bool fast_beside = options.cpu == cpu_choice::both;

    append(&text, "  %-*s%-*s%-*s%s", label_width, "", figure_width, "min", figure_width, "median",
           "max");
    end_line(&text);
    append_pass(&text, timed_cpu_pass.c_str(), summary.cpu_seconds, options.repeat,
                summary.cpu_megapixels_per_s);
    if (fast_beside) {
        append_pass(&text, "fast CPU pass (s)", summary.fast_cpu_seconds, options.repeat,
                    summary.fast_cpu_megapixels_per_s);
    }
    append_pass(&text, "GPU pass (s)", summary.gpu_seconds, options.repeat, std::nullopt);
    if (summary.kernel_ms.count > 0 && figures.streams > 1) {
        // The steps overlap: each is what it adds to the interval.
        append_step(&text, "upload (ms)", summary.upload_ms.median, summary.upload_gb_s, "GB/s",
                    "start to the last stripe on the device");
        append_step(&text, "kernel (ms)", summary.kernel_ms.median, std::nullopt, "",
                    "then to the last kernel's end");
        append_step(&text, "download (ms)", summary.download_ms.median, std::nullopt, "",
                    "then to the last download's end");
    } else if (summary.kernel_ms.count > 0) {
        append_step(&text, "upload (ms)", summary.upload_ms.median, summary.upload_gb_s, "GB/s");
        append_step(&text, "kernel (ms)", summary.kernel_ms.median, summary.kernel_megapixels_per_s,
                    "Mpixel/s");
        append_step(&text, "download (ms)", summary.download_ms.median, summary.download_gb_s,
                    "GB/s");
    }
    if (!figures.device.standin && figures.device.peak_bandwidth_gb_s > 0.0) {
        append_label(&text, "peak bandwidth");
        append(&text, "%.1f GB/s", figures.device.peak_bandwidth_gb_s);
        if (summary.kernel_peak_share) {
            append(&text, "; the kernel used %.1f%% of it (%.1f GB/s, %zu bytes per pixel)",
                   100.0 * *summary.kernel_peak_share, *summary.kernel_gb_s,
                   kernel_bytes_per_pixel);
        }
        end_line(&text);
    }

    if (summary.cpu_first_and_rest || summary.gpu_first_and_rest) {
        append_label(&text, "first / rest (s)");
        const char* separator = "";
        for (const auto& [pass, split] : {std::pair{timed_cpu, summary.cpu_first_and_rest},
                                          std::pair{"fast CPU", summary.fast_cpu_first_and_rest},
                                          std::pair{"GPU", summary.gpu_first_and_rest}}) {
            if (!split) continue;
            append(&text, "%s%s %.4f / %.4f", separator, pass, split->first, split->rest_median);
            separator = ", ";
        }
        // Only a first repetition with nothing before it is a cold one.
        if (options.warmup == 0) {
            append(&text, "  (first, cold; median of the rest, warm)\n");
        } else {
            append(&text, "  (first after %d warm-up%s, so not cold; median of the rest)\n",
                   options.warmup, plural(static_cast<size_t>(options.warmup)));
        }
    }
    const std::string timed_ratio = std::string(timed_cpu) + " / GPU";
    append_ratio(&text, timed_ratio.c_str(), summary.cpu_gpu_ratio);
    if (fast_beside) append_ratio(&text, "fast CPU / GPU", summary.fast_cpu_gpu_ratio);
    return text;
}

void print_timing_report(const run_options& options, const run_figures& figures) {
    // A failed write to stderr has nowhere left to be reported, and the run's
    // exit status does not depend on the report.
    static_cast<void>(std::fputs(timing_report_text(options, figures).c_str(), stderr));
}
