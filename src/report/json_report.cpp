/*
 * Builds the JSON report of a run or a sweep as one ordered_json tree and writes it out.
 * json_report_text gathers the options (adding the sweep sizes and repeat_adapts), each point
 * through point_object, the skipped sizes, a sweep's crossovers, program and device facts, and the
 * first reported error. json_document_text then serialises the tree. point_object calls
 * summarize_point once per point, and series_object pairs each series_figures with the
 * series_summary at the same index, so those two vectors must stay aligned. A figure that is
 * absent becomes JSON null, so its key still appears with no value.
 */
#include "report/json_report.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/version_info.h"
#include "common/device_info.h"
#include "common/diagnostics.h"
#include "files/destination.h"
#include "gpu/gpu_backend.h"
#include "gpu/nvml_readings.h"
#include "report/run_summary.h"
#include "report/sweep_crossovers.h"

// Fields keep the order the docs give them in.
using json = nlohmann::ordered_json;

namespace {

// An empty optional becomes null rather than dropping the key, so readers can rely on the field
// being there.
json optional_number(const std::optional<double>& value) {
    return value ? json(*value) : json(nullptr);
}

// A version of 0 means nothing was found and is written as null; any other value is formatted by
// cuda_version_text.
json cuda_version_or_null(int version) {
    return version != 0 ? json(cuda_version_text(version)) : json(nullptr);
}

// An empty string is written as null, so an unset rule, timed line, build or path reads the same
// as an unknown one.
json text_or_null(const std::string& text) {
    return text.empty() ? json(nullptr) : json(text);
}

// Null when there is no split; split_first gives none for fewer than two repetitions.
json first_and_rest_or_null(const std::optional<first_and_rest>& split) {
    if (!split) return nullptr;
    return {{"first", split->first}, {"rest_median", split->rest_median}};
}

// The same mapping as optional_number, for other value types such as the link and clock readings.
template <typename Value>
json optional_or_null(const std::optional<Value>& value) {
    return value ? json(*value) : json(nullptr);
}

json size_object(const image_size& size) {
    return {{"width", size.width}, {"height", size.height}};
}

// never falls out of the switch to the shared return, so any value not listed also reads as
// "never".
const char* kind_name(crossover_kind kind) {
    switch (kind) {
        case crossover_kind::from_smallest:
            return "from_smallest";
        case crossover_kind::at_point:
            return "at_point";
        case crossover_kind::between:
            return "between";
        case crossover_kind::never:
            break;
    }
    return "never";
}

// interval breaks to the shared return, so it and any value not listed read as "interval".
const char* basis_name(ratio_basis basis) {
    switch (basis) {
        case ratio_basis::kernel_step:
            return "kernel_step";
        case ratio_basis::kernel_batch:
            return "kernel_batch";
        case ratio_basis::interval:
            break;
    }
    return "interval";
}

// Each timed repetition: its seconds, and a GPU pass's three steps.
json repetition_array(const series_figures& series) {
    // One entry per timed second. A GPU series adds its three step times, or null for each when
    // steps has fewer entries than seconds, so a short steps vector is not indexed past its end.
    json repetitions = json::array();
    for (size_t i = 0; i < series.seconds.size(); ++i) {
        json entry = {{"seconds", series.seconds[i]}};
        if (series.gpu) {
            const bool has = i < series.steps.size();
            entry["upload_ms"] = has ? json(step_ms_as_double(series.steps[i].upload)) : json();
            entry["kernel_ms"] = has ? json(step_ms_as_double(series.steps[i].kernel)) : json();
            entry["download_ms"] =
                has ? json(step_ms_as_double(series.steps[i].download)) : json();
        }
        repetitions.push_back(std::move(entry));
    }
    return repetitions;
}

// The warm-up before a GPU pass's timed repetitions (run_figures.h).
json warmup_object(const warmup_figures& warmup) {
    // The clocks are null when they were not read, and rule is null when empty.
    return {{"repetitions", warmup.repetitions},
            {"seconds", warmup.seconds},
            {"warm", warmup.warm},
            {"rule", text_or_null(warmup.rule)},
            {"sm_clock_mhz", optional_or_null(warmup.sm_clock_mhz)},
            {"sm_clock_max_mhz", optional_or_null(warmup.sm_clock_max_mhz)}};
}

// Fields shared by both kinds come first. A CPU series then returns with its throughput, threads
// and build, while a GPU series goes on to its warm-up, transfer and kernel figures, so the two
// kinds carry different key sets.
json series_object(const series_figures& series, const series_summary& summary) {
    json object = {{"name", series.name},
                   {"gpu", series.gpu},
                   {"timed_line", text_or_null(series.timed_line)},
                   {"completed", series.completed},
                   {"matched", series.matched},
                   {"seconds", summary_or_null(summary.seconds)},
                   {"first_and_rest", first_and_rest_or_null(summary.first_rest)},
                   {"repetitions", repetition_array(series)}};
    if (!series.gpu) {
        object["megapixels_per_s"] = optional_number(summary.megapixels_per_s);
        // A thread count of zero or less is written as null.
        object["threads"] = series.threads > 0 ? json(series.threads) : json(nullptr);
        object["build"] = text_or_null(series.build);
        return object;
    }
    // On streams the steps overlap and each is what it adds to the interval.
    object["warmup"] = warmup_object(series.warmup);
    // The stream and stripe counts show how the pass was split; with more than one stream,
    // summarize_series leaves download_gb_s and kernel_step_megapixels_per_s absent, so they come
    // out null.
    object["host_memory_pinned"] = series.pinned;
    object["streams"] = series.streams;
    object["stripes"] = series.stripes;
    object["upload_ms"] = summary_or_null(summary.upload_ms);
    object["kernel_ms"] = summary_or_null(summary.kernel_ms);
    object["download_ms"] = summary_or_null(summary.download_ms);
    object["upload_gb_s"] = optional_number(summary.upload_gb_s);
    object["download_gb_s"] = optional_number(summary.download_gb_s);
    // The kernel step holds the launch; the kernel alone has no host in it.
    object["kernel_step_megapixels_per_s"] =
        optional_number(summary.kernel_step_megapixels_per_s);
    object["batch_launches"] = series.batch_launches;
    object["batch_kernel_ms"] = optional_number(summary.batch_kernel_ms);
    object["cold_kernel_ms"] = summary_or_null(summary.cold_kernel_ms);
    object["kernel_megapixels_per_s"] = optional_number(summary.kernel_megapixels_per_s);
    object["kernel_gb_s"] = optional_number(summary.kernel_gb_s);
    object["kernel_peak_share"] = optional_number(summary.kernel_peak_share);
    // This is a boolean only where a peak share exists and null otherwise, matching
    // summarize_series, which sets kernel_share_l2_warm only alongside that share.
    object["kernel_peak_share_l2_warm"] =
        summary.kernel_peak_share ? json(summary.kernel_share_l2_warm) : json(nullptr);
    return object;
}

// results_match is true only when every series matched; a point with no series reports true. Each
// series is keyed by its key, plus "@" and the device tag when it ran on a further device, so the
// same variant on two devices gets two keys. A repeated key with the same tag overwrites the
// earlier entry.
json point_object(const point_figures& point, const device_info& device) {
    const point_summary summary = summarize_point(point, device);
    json series = json::object();
    bool matched = true;
    for (size_t i = 0; i < point.series.size(); ++i) {
        // A further device's series (--device cuda:all): "gpu_fast@cuda:1".
        const std::string& tag = point.series[i].device_tag;
        series[point.series[i].key + (tag.empty() ? "" : "@" + tag)] =
            series_object(point.series[i], summary.series[i]);
        matched = matched && point.series[i].matched;
    }
    json ratios = json::array();
    // r.cpu and r.gpu are indices into point.series, as summarize_point builds them. The ratio is
    // CPU median seconds over the GPU time named by "over".
    for (const ratio_figure& r : summary.ratios) {
        ratios.push_back({{"cpu", point.series[r.cpu].key},
                          {"gpu", point.series[r.gpu].key},
                          {"over", basis_name(r.over)},
                          {"ratio", r.ratio}});
    }
    return {{"width", point.size.width},
            {"height", point.size.height},
            {"megapixels", megapixels(point.size)},
            {"frame_bytes", point.frame_bytes},
            {"repeat", point.repeat},
            {"results_match", matched},
            {"series", std::move(series)},
            {"ratios", std::move(ratios)}};
}

// For never, megapixels, lower and upper are null. Otherwise lower and upper are the sizes of
// figures.points[where.lower] and [where.upper]. For example, a between crossover from points 2
// and 3 reports point 2's size as lower and point 3's as upper. The crossover must therefore come
// from these same figures.
json crossover_object(const run_figures& figures, const sweep_crossover& pair) {
    const crossover& where = pair.where;
    const bool found = where.kind != crossover_kind::never;
    return {{"gpu", pair.gpu_key},
            {"cpu", pair.cpu_key},
            {"kind", kind_name(where.kind)},
            {"megapixels", found ? json(where.megapixels) : json(nullptr)},
            {"lower", found ? size_object(figures.points[where.lower].size) : json(nullptr)},
            {"upper", found ? size_object(figures.points[where.upper].size) : json(nullptr)},
            {"text", crossover_text(figures, where)}};
}

// The first failure reported on stderr, without the program's prefix.
json error_or_null() {
    // Null when no error has been reported.
    const char* error = first_error_reported();
    return error != nullptr ? json(error) : json(nullptr);
}

}  // namespace

// A summary with count 0 is null, so a series without values shows no min, median or max.
json summary_or_null(const sample_summary& summary) {
    if (summary.count == 0) return nullptr;
    return {{"count", summary.count},
            {"min", summary.min},
            {"median", summary.median},
            {"max", summary.max}};
}

// copy_engines is written under the key async_engine_count. note carries a fixed text only when
// the standin flag is set.
json device_object(const device_info& device) {
    return {{"standin", device.standin},
            {"index", device.index},
            {"name", device.name},
            {"compute_capability_major", device.major},
            {"compute_capability_minor", device.minor},
            {"memory_bytes", device.memory_bytes},
            {"pci_bus_id", device.pci_bus_id},
            {"peak_bandwidth_gb_s", device.peak_bandwidth_gb_s},
            {"l2_cache_bytes", device.l2_cache_bytes},
            {"integrated", device.integrated},
            {"async_engine_count", device.copy_engines},
            {"mig", device.mig},
            {"cuda_launch_blocking", text_or_null(device.launch_blocking)},
            {"note",
             device.standin ? json("host stand-in: its GPU figures are CPU time") : json(nullptr)}};
}

// clocks_throttled is derived: true when any bit of clock_event_reasons is also in
// clock_throttle_reasons, false when none is, and null when the reasons were not read.
json link_and_clocks_or_null(const std::optional<link_and_clocks>& reading) {
    if (!reading) return nullptr;
    const link_and_clocks& r = *reading;
    return {{"pcie_generation", optional_or_null(r.pcie_generation)},
            {"pcie_generation_max", optional_or_null(r.pcie_generation_max)},
            {"pcie_width", optional_or_null(r.pcie_width)},
            {"pcie_width_max", optional_or_null(r.pcie_width_max)},
            {"sm_clock_mhz", optional_or_null(r.sm_clock_mhz)},
            {"sm_clock_max_mhz", optional_or_null(r.sm_clock_max_mhz)},
            {"memory_clock_mhz", optional_or_null(r.memory_clock_mhz)},
            {"memory_clock_max_mhz", optional_or_null(r.memory_clock_max_mhz)},
            {"performance_state", optional_or_null(r.performance_state)},
            {"clock_event_reasons", optional_or_null(r.clock_event_reasons)},
            {"clocks_throttled",
             r.clock_event_reasons ? json((*r.clock_event_reasons & clock_throttle_reasons) != 0)
                                   : json(nullptr)}};
}

// Versions found at run time sit beside the one built against; a CUDA version of 0 gives null.
json program_object() {
    return {{"name", "laplace_bench"},
            {"version", program_version()},
            {"cuda_runtime_built", cuda_version_or_null(cuda_runtime_version_built())},
            {"cuda_driver_found", cuda_version_or_null(cuda_driver_version_found())},
            {"nvidia_driver_found", text_or_null(nvidia_driver_release_found())},
            {"devil", devil_version_text(devil_version_found())}};
}

// json_report_text adds sweep and repeat_adapts to this object after it is built.
json options_object(const run_options& options) {
    return {{"input", options.input},
            {"output", options.output},
            {"repeat", options.repeat},
            {"warmup", options.warmup},
            {"device", device_option_text(options)},
            {"streams", options.streams},
            {"cpu", options.cpu},
            {"gpu", options.gpu},
            {"report", options.report},
            {"json", options.json_path}};
}

namespace {

// Each further device has its own tag, device facts and before/in-pass readings; with none, the
// array is empty.
json more_devices_array(const run_figures& figures) {
    json devices = json::array();
    for (const device_figures& more : figures.more_devices) {
        devices.push_back({{"tag", more.tag},
                           {"device", device_object(more.device)},
                           {"link_and_clocks",
                            {{"before", link_and_clocks_or_null(more.link_before)},
                             {"in_pass", link_and_clocks_or_null(more.link_in_pass)}}}});
    }
    return devices;
}

}  // namespace

// Indent 2 with spaces and no ASCII escaping, so valid UTF-8 passes through as is. Invalid bytes
// become U+FFFD instead of throwing type_error.
std::string json_document_text(const json& document) {
    // Paths and device names need not be UTF-8; replace what is not rather
    // than throw.
    return document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

std::string json_report_text(const run_options& options, const run_figures& figures) {
    json options_part = options_object(options);
    json sizes = json::array();
    for (const image_size& size : options.sweep_sizes) sizes.push_back(size_name(size));
    // Only a sweep lists its size names; a plain run writes null even if sweep_sizes is not empty.
    options_part["sweep"] = options.sweep ? std::move(sizes) : json(nullptr);
    options_part["repeat_adapts"] = figures.repeat_adapts;
    json points = json::array();
    for (const point_figures& point : figures.points)
        points.push_back(point_object(point, figures.device));
    json skipped = json::array();
    // Each skipped size is its width and height plus the reason it was skipped.
    for (const skipped_size& size : figures.skipped) {
        json entry = size_object(size.size);
        entry["why"] = size.why;
        skipped.push_back(std::move(entry));
    }
    json crossovers = json::array();
    // Crossovers are computed only for a sweep; a plain run gets an empty array.
    if (figures.sweep) {
        for (const sweep_crossover& crossover : sweep_crossovers(figures))
            crossovers.push_back(crossover_object(figures, crossover));
    }
    // ordered_json keeps insertion order, so the keys appear exactly as listed here.
    const json document = {
        {"schema_version", json_schema_version},
        {"kind", figures.sweep ? "sweep" : "run"},
        {"program", program_object()},
        {"options", std::move(options_part)},
        {"device", device_object(figures.device)},
        {"link_and_clocks",
         {{"before", link_and_clocks_or_null(figures.link_before)},
          {"in_pass", link_and_clocks_or_null(figures.link_in_pass)}}},
        {"more_devices", more_devices_array(figures)},
        {"points", std::move(points)},
        {"skipped", std::move(skipped)},
        {"crossovers", std::move(crossovers)},
        {"failed_point", text_or_null(figures.failed_point)},
        {"error", error_or_null()},
        {"exit_status", figures.exit_status}};
    return json_document_text(document);
}

bool write_json_report(const std::string& path, const run_options& options,
                       const run_figures& figures) {
    // The whole text is built before anything is written; the result is write_to_destination's.
    return write_to_destination(path, json_report_text(options, figures));
}
