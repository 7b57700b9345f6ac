#include "report/timing_report.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/variants.h"
#include "frame/padded_frame.h"
#include "gpu/gpu_path.h"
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

std::string seconds_text(double seconds) {
    char cell[32];
    std::snprintf(cell, sizeof cell, "%.4f s", seconds);
    return cell;
}

std::string milliseconds_text(double seconds) {
    char cell[32];
    std::snprintf(cell, sizeof cell, "%.3f ms", seconds * 1e3);
    return cell;
}

// Seconds with four decimals from a millisecond up, milliseconds below: a
// small image's figures would otherwise all show as 0.0000 s. `typical`
// picks the unit, so that a row or a line keeps one.
using time_format = std::string (*)(double seconds);
time_format time_format_for(double typical) {
    return typical >= 1e-3 ? seconds_text : milliseconds_text;
}

// Three figures in their columns, each with its unit.
void append_cells(std::string* text, const sample_summary& figures, time_format format) {
    for (const double figure : {figures.min, figures.median, figures.max}) {
        // A figure wider than its column still leaves a space before the next.
        append(text, "%-*s ", figure_width - 1, format(figure).c_str());
    }
}

// Two decimals for small rates, whole numbers for large ones.
void append_rate(std::string* text, double rate, const char* unit) {
    append(text, "%.*f %s", rate >= 100.0 ? 0 : 2, rate, unit);
}

// One pass's row: min, median and max, then what the pass achieved. A pass
// that stopped early says how far it got.
void append_pass(std::string* text, const std::string& label, const sample_summary& seconds,
                 int repeat, const std::optional<double>& megapixels_per_s) {
    append_label(text, label.c_str());
    if (seconds.count == 0) {
        append(text, "no repetition completed\n");
        return;
    }
    append_cells(text, seconds, time_format_for(seconds.median));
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
    sample_summary seconds = ms;
    for (double* figure : {&seconds.min, &seconds.median, &seconds.max}) *figure /= 1e3;
    append_cells(text, seconds, milliseconds_text);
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

// The PCIe link and clocks NVML read idle before the GPU pass and inside it,
// right after its last timed repetition, or why there are none.
void append_link_and_clocks(std::string* text, const run_figures& figures) {
    const device_info& device = figures.device;
    if (device.integrated) {
        append_label(text, "integrated GPU");
        append(text,
               "shares the host's memory: no PCIe link, the copy figures are memory copies\n");
    } else if (figures.link_before || figures.link_in_pass) {
        append_label(text, "PCIe link");
        for (const auto& [when, reading] :
             {std::pair{"idle before", &figures.link_before},
              std::pair{"in the pass", &figures.link_in_pass}}) {
            if (*reading) {
                append(text, "%s %s, ", when,
                       link_words((*reading)->pcie_generation, (*reading)->pcie_width).c_str());
            }
        }
        const link_and_clocks& any =
            figures.link_in_pass ? *figures.link_in_pass : *figures.link_before;
        append(text, "max %s\n", link_words(any.pcie_generation_max, any.pcie_width_max).c_str());
    }
    for (const auto& [label, reading] : {std::pair{"clocks idle before", &figures.link_before},
                                         std::pair{"clocks in the pass", &figures.link_in_pass}}) {
        if (!*reading) continue;
        append_label(text, label);
        append(text, "%s\n", clock_words(**reading).c_str());
    }
    if (!device.integrated && !figures.link_before && !figures.link_in_pass) {
        append_label(text, "link and clocks");
        append(text, "unknown: NVML (libnvidia-ml.so.1) could not be read\n");
    }
}

// A warning for each thing that made the figures slower than the device can be.
void append_device_warnings(std::string* text, const run_figures& figures) {
    const device_info& device = figures.device;
    // The link steps down while the GPU idles, so the reading before the pass
    // may be low for no fault: the warnings read the one inside the pass.
    const std::optional<link_and_clocks>& in_pass = figures.link_in_pass;
    if (!device.integrated && in_pass && link_below_max(*in_pass)) {
        append_label(text, "warning");
        append(
            text,
            "the PCIe link ran at %s, below its maximum %s: the copies were slower "
            "than this GPU's\n",
            link_words(in_pass->pcie_generation, in_pass->pcie_width).c_str(),
            link_words(in_pass->pcie_generation_max, in_pass->pcie_width_max).c_str());
    }
    if (clocks_throttled(in_pass)) {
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

// The variant table's row behind a series.
const variant& row_of(const series_figures& series) {
    const variant* row = variant_by_key(series.key);
    return row != nullptr ? *row : variant_table().front();
}

// The row label of a series: the stdout line's name for the series it
// prints ("CPU TIME (fast)" when that is not the reference filter), else
// "fast CPU", "CUDA time (fast)".
std::string series_label(const series_figures& series) {
    const variant& row = row_of(series);
    if (!series.gpu) {
        if (series.timed_line.empty()) return series.name;
        return row.filter == cpu_filter::reference ? std::string("CPU TIME")
                                                   : "CPU TIME (" + std::string(row.option) + ")";
    }
    const std::string on = series.device_tag.empty() ? "" : " on " + series.device_tag;
    return series.timed_line.empty() ? "CUDA time (" + std::string(row.option) + ")" + on
                                     : std::string("CUDA time");
}

// On an integrated GPU the copies move bytes within the one memory it shares
// with the host; its user asks what the kernel costs on frames already there.
// That leads: the kernel alone (per launch in a batch) of the CUDA time
// line's pass, on its frames in device memory, and, when it ran, of the
// mapped pass, on the host frames in place.
void append_integrated_lead(std::string* text, const point_figures& point,
                            const point_summary& summary, const device_info& device) {
    if (!device.integrated) return;
    for (size_t i = 0; i < point.series.size(); ++i) {
        const series_figures& series = point.series[i];
        const series_summary& figures = summary.series[i];
        const bool mapped = row_of(series).mapped;
        if (!series.gpu || !series.device_tag.empty() || !figures.batch_kernel_ms ||
            (series.timed_line != "CUDA time" && !mapped))
            continue;
        append_label(text, mapped ? "mapped, no copies" : "kernel, in memory");
        append(text, "%s per launch", milliseconds_text(*figures.batch_kernel_ms / 1e3).c_str());
        if (figures.kernel_megapixels_per_s) {
            append(text, ", ");
            append_rate(text, *figures.kernel_megapixels_per_s, "Mpixel/s");
        }
        append(text, ": the kernel alone, %d launches back to back, %s\n", series.batch_launches,
               mapped ? "on the host frames in place" : "on CUDA time's frames in device memory");
    }
    append_label(text, "copies");
    append(text,
           "within one memory: the integrated GPU shares the host's, so CUDA time's "
           "upload and download copy bytes the kernel could read in place\n");
}

// A further device's block (--device cuda:all): name, facts, link and clocks.
void append_more_devices(std::string* text, const run_figures& figures) {
    for (const device_figures& more : figures.more_devices) {
        run_figures alone;
        alone.device = more.device;
        alone.link_before = more.link_before;
        alone.link_in_pass = more.link_in_pass;
        append_label(text, ("device " + more.tag).c_str());
        append(text, "%s (%s)\n", more.device.name.c_str(), device_facts(more.device).c_str());
        if (more.device.standin) continue;
        append_device_facts(text, more.device);
        append_link_and_clocks(text, alone);
        append_device_warnings(text, alone);
    }
}

// "fast (vectorised, x86-64-v4 (AVX-512), 2 threads)", "the reference".
std::string variant_words(const series_figures& series) {
    const variant& row = row_of(series);
    if (row.side == variant_side::cpu) {
        if (row.filter == cpu_filter::reference) return "the reference";
        const std::string build = series.build.empty() ? "" : series.build + ", ";
        return std::string(row.option) + " (vectorised, " + build +
               std::to_string(series.threads) + " thread" +
               plural(static_cast<size_t>(series.threads)) + ")";
    }
    if (row.mapped) return std::string(row.option) + " (no copies: the host frames mapped)";
    if (row.kernel == gpu_kernel::reference) return "the reference";
    const variant* serial = find_variant(variant_side::gpu, row.option, false);
    return std::string(row.option) + " (" + (serial != nullptr ? serial->why : row.why) + ")";
}

// Which CPU filters or kernels ran, said only when it is not the reference
// alone: the timed one, and beside it the others.
void append_variants(std::string* text, const char* label, const point_figures& point,
                     bool gpu) {
    std::vector<const series_figures*> side;
    for (const series_figures& series : point.series)
        if (series.gpu == gpu) side.push_back(&series);
    if (side.empty() || (side.size() == 1 && variant_words(*side.front()) == "the reference"))
        return;
    append_label(text, label);
    std::string words = variant_words(*side.front());
    for (size_t i = 1; i < side.size(); ++i)
        words += (i == 1 ? ", and beside it " : ", ") + variant_words(*side[i]);
    append(text, "%s\n", words.c_str());
}

// The kernel with no host in it, after the timed repetitions: per launch in
// a batch back to back, and single launches after an L2 flush.
void append_kernel_alone(std::string* text, const series_figures& series,
                         const series_summary& summary) {
    if (summary.batch_kernel_ms) {
        append_label(text, "  kernel alone, batch");
        const std::string cell = milliseconds_text(*summary.batch_kernel_ms / 1e3);
        append(text, "%-*s %-*s %-*s ", figure_width - 1, "", figure_width - 1, cell.c_str(),
               figure_width - 1, "");
        if (summary.kernel_megapixels_per_s) {
            append_rate(text, *summary.kernel_megapixels_per_s, "Mpixel/s");
            append(text, "; ");
        }
        append(text, "per launch of %d back to back", series.batch_launches);
        end_line(text);
    }
    if (summary.cold_kernel_ms.count > 0) {
        append_step(text, "  kernel alone, cold", summary.cold_kernel_ms, std::nullopt, "");
    }
}

// A GPU series' pass and its steps.
void append_gpu_series(std::string* text, const series_figures& series,
                       const series_summary& summary, int repeat) {
    append_pass(text, series_label(series), summary.seconds, repeat, std::nullopt);
    // The mapped pass has no steps (no copies), but its kernel alone.
    if (summary.kernel_ms.count > 0) {
        append_step(text, "  upload", summary.upload_ms, summary.upload_gb_s, "GB/s");
        // A step of the interval: the launch's own time is in it.
        append_step(text, "  kernel + launch", summary.kernel_ms,
                    summary.kernel_step_megapixels_per_s, "Mpixel/s");
        append_step(text, "  download", summary.download_ms, summary.download_gb_s, "GB/s");
    }
    append_kernel_alone(text, series, summary);
}

void append_peak_bandwidth(std::string* text, const device_info& device,
                           const series_summary* timed_gpu) {
    if (device.standin || !(device.peak_bandwidth_gb_s > 0.0)) return;
    append_label(text, "peak bandwidth");
    append(text, "%.1f GB/s", device.peak_bandwidth_gb_s);
    if (device.mig) {
        append(text, ", the whole GPU's: no share for a MIG instance, which has a slice");
    } else if (timed_gpu != nullptr && timed_gpu->kernel_peak_share) {
        append(text, "; the kernel alone used %.1f%% of it (%.1f GB/s, %zu bytes per pixel)",
               100.0 * *timed_gpu->kernel_peak_share, *timed_gpu->kernel_gb_s,
               kernel_bytes_per_pixel);
        if (timed_gpu->kernel_share_l2_warm) {
            append(text, ", L2-warm, not DRAM: both frames fit in the L2");
        }
    }
    end_line(text);
}

// The first repetition, then the median of the others: cold against warm
// only when no warm-up ran before the first.
void append_first_and_rest(std::string* text, int warmup, const point_figures& point,
                           const point_summary& summary) {
    bool any = false;
    for (const series_summary& s : summary.series) any = any || s.first_rest.has_value();
    if (!any) return;
    for (const bool first : {true, false}) {
        const char* first_label = warmup == 0 ? "first, cold" : "first, after warm-up";
        append_label(text, first ? first_label : "the rest, median");
        const char* separator = "";
        for (size_t i = 0; i < point.series.size(); ++i) {
            const std::optional<first_and_rest>& split = summary.series[i].first_rest;
            if (!split) continue;
            const time_format format = time_format_for(split->rest_median);
            append(text, "%s%s %s", separator, series_label(point.series[i]).c_str(),
                   format(first ? split->first : split->rest_median).c_str());
            separator = ", ";
        }
        end_line(text);
    }
}

// "CPU TIME / CUDA time": a CPU series over the CUDA time line's pass, by
// the stdout lines' names whichever filter the CPU TIME line times.
std::string ratio_label(const series_figures& cpu, const std::string& gpu_label) {
    std::string label = cpu.timed_line.empty() ? cpu.name : cpu.timed_line;
    label += " / ";
    label += gpu_label;
    return label;
}

// The CPU filters over each GPU pass: for the CUDA time line's pass one row
// per filter, for the others one row each over the interval and over the
// kernel step alone.
void append_ratios(std::string* text, const point_figures& point, const point_summary& summary) {
    for (size_t gpu = 0; gpu < point.series.size(); ++gpu) {
        const series_figures& g = point.series[gpu];
        if (!g.gpu) continue;
        const std::string gpu_label = series_label(g);
        // The ratios over the kernel step, which holds the launch, are the JSON's.
        for (const bool kernel_alone : {false, true}) {
            const ratio_basis basis =
                kernel_alone ? ratio_basis::kernel_batch : ratio_basis::interval;
            std::string figures;
            for (const ratio_figure& r : summary.ratios) {
                if (r.gpu != gpu || r.over != basis) continue;
                const series_figures& c = point.series[r.cpu];
                const std::string cpu_label = c.timed_line.empty() ? c.name : c.timed_line;
                if (!g.timed_line.empty() && !kernel_alone) {
                    append_label(text, ratio_label(c, gpu_label).c_str());
                    append(text, "%.2f times (medians)\n", r.ratio);
                    continue;
                }
                char cell[64];
                std::snprintf(cell, sizeof cell, "%s%s %.2f", figures.empty() ? "" : ", ",
                              cpu_label.c_str(), r.ratio);
                figures += cell;
            }
            if (figures.empty()) continue;
            // The CUDA time line's kernel is the kernel; the others are named.
            const std::string label =
                !kernel_alone          ? "over " + gpu_label
                : g.timed_line.empty() ? "over " + std::string(row_of(g).option) + " kernel"
                                       : std::string("over the kernel alone");
            append_label(text, label.c_str());
            append(text, "%s (%s)\n", figures.c_str(),
                   !kernel_alone ? "medians"
                   : row_of(g).mapped
                       ? "medians over the kernel alone, batch: on the host frames in place"
                       : "medians over the kernel alone, batch: as when the frames live on the "
                         "device");
        }
        // The timed pass with no time: say so instead of a ratio.
        if (!g.timed_line.empty() && summary.series[gpu].seconds.count == 0) {
            for (const series_figures& c : point.series) {
                if (c.gpu) continue;
                append_label(text, ratio_label(c, gpu_label).c_str());
                append(text, "no ratio: the GPU pass has no time\n");
            }
        }
    }
}

// How the warm-up before the GPU pass went, and that several kernels'
// repetitions alternated in it.
void append_warmup(std::string* text, const warmup_figures& warmup, const point_figures& point) {
    append_label(text, "warm-up");
    append(text, "%d repetition%s, %.3f s", warmup.repetitions,
           plural(static_cast<size_t>(warmup.repetitions)), warmup.seconds);
    if (warmup.rule == "sm_clock_max") {
        append(text, ", until the SM clock was at its maximum");
    } else if (warmup.rule == "work_time") {
        append(text, ", until %.1f s of the pass's work (no NVML to read the clocks)",
               warmup_work_seconds);
    } else {
        append(text, " of CPU time, --warmup's count: the stand-in has no clocks to wait for");
    }
    if (!warmup.warm) append(text, "; not warm when its bound ran out");
    end_line(text);
    if (warmup.sm_clock_mhz) {
        append_label(text, "SM clock at first");
        if (warmup.sm_clock_max_mhz) {
            append(text, "%u of %u MHz", *warmup.sm_clock_mhz, *warmup.sm_clock_max_mhz);
        } else {
            append(text, "%u MHz", *warmup.sm_clock_mhz);
        }
        end_line(text);
    }
    size_t gpu_series = 0;
    for (const series_figures& series : point.series) gpu_series += series.gpu ? 1 : 0;
    if (gpu_series > 1) {
        append_label(text, "GPU repetitions");
        append(text, "alternate between the kernels of a pass: none runs on a warmer device\n");
    }
}

}  // namespace

std::string timing_report_text(const run_options& options, const run_figures& figures) {
    static const point_figures no_point;
    const point_figures& point = figures.points.empty() ? no_point : figures.points.front();
    const point_summary summary = summarize_point(point, figures.device);
    std::string text;
    append(&text, "timing report, %d repetition%s of each pass after %d untimed warm-up%s\n",
           options.repeat, plural(static_cast<size_t>(options.repeat)), options.warmup,
           plural(static_cast<size_t>(options.warmup)));
    append_integrated_lead(&text, point, summary, figures.device);
    append_label(&text, "image");
    append(&text, "%d x %d, %.2f Mpixel\n", point.size.width, point.size.height,
           static_cast<double>(summary.pixels) / 1e6);
    append_label(&text, "bytes each way");
    append(&text, "%zu B, the image with its %d-pixel border\n", point.frame_bytes, frame_border);
    append_device(&text, figures.device);
    if (!figures.device.standin) {
        append_device_facts(&text, figures.device);
        append_link_and_clocks(&text, figures);
        append_device_warnings(&text, figures);
    }
    append_more_devices(&text, figures);
    const series_figures* timed_gpu = timed_series(point, "CUDA time");
    if (timed_gpu != nullptr && !timed_gpu->pinned) {
        append_label(&text, "host memory");
        append(&text, "pageable: the copies ran without page-locked buffers\n");
    }
    if (timed_gpu != nullptr && timed_gpu->streams > 1) {
        append_label(&text, "streams");
        append(
            &text,
            "%d for kernels, one for uploads, one for downloads; the frame cut into %d stripes\n",
            timed_gpu->streams, timed_gpu->stripes);
        append_label(&text, "steps on streams");
        append(&text, "overlap: each is what it adds to CUDA time\n");
    }
    // No rule: no pass got as far as its warm-up.
    if (timed_gpu != nullptr && !timed_gpu->warmup.rule.empty())
        append_warmup(&text, timed_gpu->warmup, point);
    append_variants(&text, "CPU filter", point, false);
    append_variants(&text, "GPU kernel", point, true);

    append(&text, "  %-*s%-*s%-*s%-*s%s", label_width, "", figure_width, "min", figure_width,
           "median", figure_width, "max", "rate");
    end_line(&text);
    const series_summary* timed_gpu_summary = nullptr;
    for (size_t i = 0; i < point.series.size(); ++i) {
        const series_figures& series = point.series[i];
        if (!series.gpu) {
            append_pass(&text, series_label(series), summary.series[i].seconds, options.repeat,
                        summary.series[i].megapixels_per_s);
            continue;
        }
        if (&series == timed_gpu) timed_gpu_summary = &summary.series[i];
        append_gpu_series(&text, series, summary.series[i], options.repeat);
    }
    append_peak_bandwidth(&text, figures.device, timed_gpu_summary);
    append_first_and_rest(&text, options.warmup, point, summary);
    append_ratios(&text, point, summary);
    return text;
}
void print_timing_report(const run_options& options, const run_figures& figures) {
    // A failed write to stderr has nowhere left to be reported, and the run's
    // exit status does not depend on the report.
    static_cast<void>(std::fputs(timing_report_text(options, figures).c_str(), stderr));
}
