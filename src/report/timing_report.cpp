#include "report/timing_report.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "frame/padded_frame.h"
#include "gpu/nvml_readings.h"
#include "report/run_summary.h"

namespace {

constexpr int label_width = 21;
constexpr int figure_width = 11;

// A rate cell the row has no figure for: the time beside it says why.
constexpr const char* no_rate = "-";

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

// A label as wide as its column still keeps a space before the figures.
void append_label(std::string* text, const char* label) {
    append(text, "  %-*s", label_width, label);
    if (std::strlen(label) >= static_cast<size_t>(label_width)) text->push_back(' ');
}

const char* plural(size_t count) { return count == 1 ? "" : "s"; }

// Three figures in their columns, each with its unit.
void append_figures(std::string* text, const sample_summary& figures, const char* format) {
    for (const double figure : {figures.min, figures.median, figures.max}) {
        std::string cell;
        append(&cell, format, figure);
        // A figure wider than its column still leaves a space before the next.
        append(text, "%-*s ", figure_width - 1, cell.c_str());
    }
}

// Two decimals for small rates, whole numbers for large ones.
void append_rate(std::string* text, double rate, const char* unit) {
    append(text, "%.*f %s", rate >= 100.0 ? 0 : 2, rate, unit);
}

// One pass's row: min, median and max in seconds, then what the pass
// achieved. A pass that stopped early says how far it got.
void append_pass(std::string* text, const char* label, const sample_summary& seconds, int repeat,
                 const std::optional<double>& megapixels_per_s) {
    append_label(text, label);
    if (seconds.count == 0) {
        append(text, "no repetition completed\n");
        return;
    }
    append_figures(text, seconds, "%.4f s");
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

// One step of the GPU interval from its CUDA events: min, median and max in
// milliseconds, then its rate from the median.
void append_step(std::string* text, const char* label, const sample_summary& ms,
                 const std::optional<double>& rate, const char* unit) {
    append_label(text, label);
    append_figures(text, ms, "%.3f ms");
    if (rate) {
        append_rate(text, *rate, unit);
    } else {
        append(text, "%s", no_rate);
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

// A figure NVML gave, or "?" for one it could not.
std::string or_unknown(const std::optional<unsigned>& value) {
    return value ? std::to_string(*value) : std::string("?");
}

// "Gen4 x16".
std::string link_words(const std::optional<unsigned>& generation,
                       const std::optional<unsigned>& width) {
    return "Gen" + or_unknown(generation) + " x" + or_unknown(width);
}

// "SM 2520/2520 MHz, memory 10501/10501 MHz, P0, held by: none": each clock
// against its maximum.
std::string clock_words(const link_and_clocks& reading) {
    const auto mhz = [](const std::optional<unsigned>& now, const std::optional<unsigned>& max) {
        return or_unknown(now) + "/" + or_unknown(max) + " MHz";
    };
    std::string words = "SM " + mhz(reading.sm_clock_mhz, reading.sm_clock_max_mhz) + ", memory " +
                        mhz(reading.memory_clock_mhz, reading.memory_clock_max_mhz);
    if (reading.performance_state) words += ", P" + std::to_string(*reading.performance_state);
    if (reading.clock_event_reasons) {
        words += ", held by: " + clock_event_words(*reading.clock_event_reasons);
    }
    return words;
}

// The link stepped down or narrowed from what the slot and the GPU allow.
bool link_below_max(const link_and_clocks& reading) {
    const auto below = [](const std::optional<unsigned>& now, const std::optional<unsigned>& max) {
        return now && max && *now < *max;
    };
    return below(reading.pcie_generation, reading.pcie_generation_max) ||
           below(reading.pcie_width, reading.pcie_width_max);
}

bool clocks_throttled(const std::optional<link_and_clocks>& reading) {
    return reading && reading->clock_event_reasons &&
           (*reading->clock_event_reasons & clock_throttle_reasons) != 0;
}

// The driver, the copy engines and L2 of a CUDA device.
void append_device_facts(std::string* text, const device_info& device) {
    if (!device.driver_release.empty() || device.driver_cuda_version != 0) {
        append_label(text, "driver");
        append(text, "%s, supports CUDA %s\n",
               device.driver_release.empty() ? "release unknown" : device.driver_release.c_str(),
               cuda_version_text(device.driver_cuda_version).c_str());
    }
    if (device.copy_engines > 0) {
        append_label(text, "copy engines");
        append(text, "%d%s\n", device.copy_engines,
               device.copy_engines == 1 ? ": uploads and downloads cannot overlap"
                                        : ": an upload and a download can overlap");
    }
    if (device.l2_cache_bytes > 0) {
        append_label(text, "L2 cache");
        append(text, "%.1f MiB\n", static_cast<double>(device.l2_cache_bytes) / (1024.0 * 1024.0));
    }
}

// The PCIe link and clocks NVML read before and after the GPU pass, or why
// there are none.
void append_link_and_clocks(std::string* text, const run_figures& figures) {
    const device_info& device = figures.device;
    if (device.integrated) {
        append_label(text, "integrated GPU");
        append(text,
               "shares the host's memory: no PCIe link, the copy figures are memory copies\n");
    } else if (figures.link_before || figures.link_after) {
        append_label(text, "PCIe link");
        for (const auto& [when, reading] :
             {std::pair{"before", &figures.link_before}, std::pair{"after", &figures.link_after}}) {
            if (*reading) {
                append(text, "%s %s, ", when,
                       link_words((*reading)->pcie_generation, (*reading)->pcie_width).c_str());
            }
        }
        const link_and_clocks& any =
            figures.link_after ? *figures.link_after : *figures.link_before;
        append(text, "max %s\n", link_words(any.pcie_generation_max, any.pcie_width_max).c_str());
    }
    for (const auto& [label, reading] : {std::pair{"clocks before", &figures.link_before},
                                         std::pair{"clocks after", &figures.link_after}}) {
        if (!*reading) continue;
        append_label(text, label);
        append(text, "%s\n", clock_words(**reading).c_str());
    }
    if (!device.integrated && !figures.link_before && !figures.link_after) {
        append_label(text, "link and clocks");
        append(text, "unknown: NVML (libnvidia-ml.so.1) could not be read\n");
    }
}

// A warning for each thing that made the figures slower than the device can be.
void append_device_warnings(std::string* text, const run_figures& figures) {
    const device_info& device = figures.device;
    // The link steps down while the GPU idles, so the reading before the pass
    // may be low for no fault; the one right after the last download is not.
    if (!device.integrated && figures.link_after && link_below_max(*figures.link_after)) {
        append_label(text, "warning");
        append(
            text,
            "the PCIe link ran at %s, below its maximum %s: the copies were slower "
            "than this GPU's\n",
            link_words(figures.link_after->pcie_generation, figures.link_after->pcie_width).c_str(),
            link_words(figures.link_after->pcie_generation_max, figures.link_after->pcie_width_max)
                .c_str());
    }
    if (clocks_throttled(figures.link_before) || clocks_throttled(figures.link_after)) {
        append_label(text, "warning");
        append(text,
               "the clocks were held down (power or thermal limit, or hardware "
               "slowdown): the figures are below this GPU's\n");
    }
    if (!device.launch_blocking.empty()) {
        append_label(text, "warning");
        append(text,
               "CUDA_LAUNCH_BLOCKING=%s: every launch waited for its kernel, so no "
               "stream's work overlapped another's\n",
               device.launch_blocking.c_str());
    }
}

void append_ratio(std::string* text, const char* label, const std::optional<double>& ratio) {
    append_label(text, label);
    if (ratio) {
        append(text, "%.2f times (medians)\n", *ratio);
    } else {
        append(text, "no ratio: the GPU pass has no time\n");
    }
}

// Which CPU filter ran, said only when it is not the reference alone.
void append_cpu_filter(std::string* text, cpu_choice cpu, int fast_threads,
                       const std::string& fast_build) {
    if (cpu == cpu_choice::reference) return;
    append_label(text, "CPU filter");
    const std::string build = fast_build.empty() ? "" : fast_build + ", ";
    append(text, "%sfast (vectorised, %s%d thread%s)\n",
           cpu == cpu_choice::both ? "the reference, and beside it " : "", build.c_str(),
           fast_threads, plural(static_cast<size_t>(fast_threads)));
}

// Which kernel the GPU pass ran, said only when it is not the design's alone.
void append_gpu_kernel(std::string* text, gpu_choice gpu) {
    if (gpu == gpu_choice::reference) return;
    append_label(text, "GPU kernel");
    append(text, "%sfast (kernel_conv_fast: word loads, column sums in registers)\n",
           gpu == gpu_choice::both ? "the reference, and beside it " : "");
}

// One row of CPU medians over one fast-kernel figure; `note` closes it.
void append_ratio_row(std::string* text, const char* label, const char* timed_cpu,
                      const std::optional<double>& timed, const std::optional<double>& fast,
                      const char* note) {
    if (!timed) return;
    append_label(text, label);
    append(text, "%s %.2f", timed_cpu, *timed);
    if (fast) append(text, ", fast CPU %.2f", *fast);
    append(text, " (%s)\n", note);
}

// Under --gpu both: the fast kernel's pass, its kernel step, and the CPU
// filters against it, whole interval and kernel alone.
void append_fast_kernel(std::string* text, const run_options& options, const run_summary& summary,
                        const char* timed_cpu) {
    append_pass(text, "CUDA time (fast)", summary.fast_gpu.seconds, options.repeat, std::nullopt);
    if (summary.fast_kernel_megapixels_per_s) {
        append_step(text, "  fast kernel", summary.fast_gpu.kernel_ms,
                    summary.fast_kernel_megapixels_per_s, "Mpixel/s");
    }
    append_ratio_row(text, "over fast GPU", timed_cpu, summary.cpu_fast_gpu_ratio,
                     summary.fast_cpu_fast_gpu_ratio, "medians");
    append_ratio_row(text, "over fast kernel", timed_cpu, summary.cpu_fast_kernel_ratio,
                     summary.fast_cpu_fast_kernel_ratio,
                     "medians; the kernel alone, as when the frames live on the device");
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
    append(&text, "%zu B, the image with its %d-pixel border\n", figures.frame_bytes, frame_border);
    append_device(&text, figures.device);
    if (!figures.device.standin) {
        append_device_facts(&text, figures.device);
        append_link_and_clocks(&text, figures);
        append_device_warnings(&text, figures);
    }
    if (!figures.pinned) {
        append_label(&text, "host memory");
        append(&text, "pageable: the copies ran without page-locked buffers\n");
    }
    if (figures.streams > 1) {
        append_label(&text, "streams");
        append(
            &text,
            "%d for kernels, one for uploads, one for downloads; the frame cut into %d stripes\n",
            figures.streams, figures.stripes);
        append_label(&text, "steps on streams");
        append(&text, "overlap: each is what it adds to CUDA time\n");
    }
    append_cpu_filter(&text, options.cpu, figures.fast_cpu_threads, figures.fast_cpu_build);
    append_gpu_kernel(&text, options.gpu);
    // The rows carry the stdout lines' names; under --cpu fast the CPU TIME
    // line is the fast filter's.
    const char* cpu_time = options.cpu == cpu_choice::fast ? "CPU TIME (fast)" : "CPU TIME";
    const bool fast_beside = options.cpu == cpu_choice::both;

    append(&text, "  %-*s%-*s%-*s%-*s%s", label_width, "", figure_width, "min", figure_width,
           "median", figure_width, "max", "rate");
    end_line(&text);
    append_pass(&text, cpu_time, summary.cpu_seconds, options.repeat, summary.cpu_megapixels_per_s);
    if (fast_beside) {
        append_pass(&text, "fast CPU", summary.fast_cpu_seconds, options.repeat,
                    summary.fast_cpu_megapixels_per_s);
    }
    append_pass(&text, "CUDA time", summary.gpu.seconds, options.repeat, std::nullopt);
    if (summary.gpu.kernel_ms.count > 0) {
        // On streams the kernel and the download add only their tail to the
        // interval, which gives no rate.
        const bool serial = figures.streams <= 1;
        append_step(&text, "  upload", summary.gpu.upload_ms, summary.upload_gb_s, "GB/s");
        append_step(&text, "  kernel", summary.gpu.kernel_ms,
                    serial ? summary.kernel_megapixels_per_s : std::nullopt, "Mpixel/s");
        append_step(&text, "  download", summary.gpu.download_ms,
                    serial ? summary.download_gb_s : std::nullopt, "GB/s");
    }
    if (!figures.device.standin && figures.device.peak_bandwidth_gb_s > 0.0) {
        append_label(&text, "peak bandwidth");
        append(&text, "%.1f GB/s", figures.device.peak_bandwidth_gb_s);
        if (figures.device.mig) {
            append(&text, ", the whole GPU's: no share for a MIG instance, which has a slice");
        } else if (summary.kernel_peak_share) {
            append(&text, "; the kernel used %.1f%% of it (%.1f GB/s, %zu bytes per pixel)",
                   100.0 * *summary.kernel_peak_share, *summary.kernel_gb_s,
                   kernel_bytes_per_pixel);
            if (summary.kernel_share_l2_warm) {
                append(&text, ", L2-warm, not DRAM: both frames fit in the L2");
            }
        }
        end_line(&text);
    }

    // The first repetition, then the median of the others: cold against warm
    // only when no warm-up ran before the first.
    const std::pair<const char*, const std::optional<first_and_rest>&> splits[] = {
        {cpu_time, summary.cpu_first_and_rest},
        {"fast CPU", summary.fast_cpu_first_and_rest},
        {"CUDA time", summary.gpu_first_and_rest}};
    if (summary.cpu_first_and_rest || summary.gpu_first_and_rest) {
        for (const bool first : {true, false}) {
            const char* first_label = options.warmup == 0 ? "first, cold" : "first, after warm-up";
            append_label(&text, first ? first_label : "the rest, median");
            const char* separator = "";
            for (const auto& [pass, split] : splits) {
                if (!split) continue;
                append(&text, "%s%s %.4f s", separator, pass,
                       first ? split->first : split->rest_median);
                separator = ", ";
            }
            end_line(&text);
        }
    }
    append_ratio(&text, "CPU TIME / CUDA time", summary.cpu_gpu_ratio);
    if (fast_beside) append_ratio(&text, "fast CPU / CUDA time", summary.fast_cpu_gpu_ratio);
    if (options.gpu == gpu_choice::both) append_fast_kernel(&text, options, summary, cpu_time);
    return text;
}

void print_timing_report(const run_options& options, const run_figures& figures) {
    // A failed write to stderr has nowhere left to be reported, and the run's
    // exit status does not depend on the report.
    static_cast<void>(std::fputs(timing_report_text(options, figures).c_str(), stderr));
}
