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

// Fields keep the order the docs give them in.
using json = nlohmann::ordered_json;

namespace {

json optional_number(const std::optional<double>& value) {
    return value ? json(*value) : json(nullptr);
}

json cuda_version_or_null(int version) {
    return version != 0 ? json(cuda_version_text(version)) : json(nullptr);
}

json text_or_null(const std::string& text) {
    return text.empty() ? json(nullptr) : json(text);
}

json first_and_rest_or_null(const std::optional<first_and_rest>& split) {
    if (!split) return nullptr;
    return {{"first", split->first}, {"rest_median", split->rest_median}};
}

template <typename Value>
json optional_or_null(const std::optional<Value>& value) {
    return value ? json(*value) : json(nullptr);
}

json value_at(const std::vector<double>& values, size_t i) {
    return i < values.size() ? json(values[i]) : json(nullptr);
}

// Repetition `i`'s upload, kernel and download steps as `<prefix>upload_ms`
// and so on; null where that repetition has no steps.
void add_steps(json* entry, const std::string& prefix, const std::vector<gpu_step_ms>& steps,
               size_t i) {
    for (const auto& [name, step] : {std::pair{"upload_ms", &gpu_step_ms::upload},
                                     std::pair{"kernel_ms", &gpu_step_ms::kernel},
                                     std::pair{"download_ms", &gpu_step_ms::download}}) {
        (*entry)[prefix + name] =
            i < steps.size() ? json(step_ms_as_double(steps[i].*step)) : json(nullptr);
    }
}

// One entry per repetition of the longest series; a repetition the GPU pass
// did not reach has nulls for its GPU figures.
json repetition_array(const run_figures& figures) {
    const size_t count = std::max({figures.cpu_seconds.size(), figures.fast_cpu_seconds.size(),
                                   figures.gpu_seconds.size(), figures.gpu_steps.size(),
                                   figures.fast_gpu_seconds.size()});
    json repetitions = json::array();
    for (size_t i = 0; i < count; ++i) {
        json entry = {{"cpu_seconds", value_at(figures.cpu_seconds, i)},
                      {"fast_cpu_seconds", value_at(figures.fast_cpu_seconds, i)},
                      {"gpu_seconds", value_at(figures.gpu_seconds, i)}};
        add_steps(&entry, "", figures.gpu_steps, i);
        // Under --gpu both, the fast kernel's repetition of the same number.
        entry["fast_gpu_seconds"] = value_at(figures.fast_gpu_seconds, i);
        add_steps(&entry, "fast_", figures.fast_gpu_steps, i);
        repetitions.push_back(std::move(entry));
    }
    return repetitions;
}

json summary_object(const run_summary& summary) {
    return {{"cpu_seconds", summary_or_null(summary.cpu_seconds)},
            {"fast_cpu_seconds", summary_or_null(summary.fast_cpu_seconds)},
            {"gpu_seconds", summary_or_null(summary.gpu.seconds)},
            {"upload_ms", summary_or_null(summary.gpu.upload_ms)},
            {"kernel_ms", summary_or_null(summary.gpu.kernel_ms)},
            {"download_ms", summary_or_null(summary.gpu.download_ms)},
            {"cpu_megapixels_per_s", optional_number(summary.cpu_megapixels_per_s)},
            {"fast_cpu_megapixels_per_s", optional_number(summary.fast_cpu_megapixels_per_s)},
            {"upload_gb_s", optional_number(summary.upload_gb_s)},
            {"download_gb_s", optional_number(summary.download_gb_s)},
            {"kernel_megapixels_per_s", optional_number(summary.kernel_megapixels_per_s)},
            {"kernel_gb_s", optional_number(summary.kernel_gb_s)},
            {"kernel_peak_share", optional_number(summary.kernel_peak_share)},
            {"kernel_peak_share_l2_warm",
             summary.kernel_peak_share ? json(summary.kernel_share_l2_warm) : json(nullptr)},
            {"cpu_first_and_rest", first_and_rest_or_null(summary.cpu_first_and_rest)},
            {"fast_cpu_first_and_rest", first_and_rest_or_null(summary.fast_cpu_first_and_rest)},
            {"gpu_first_and_rest", first_and_rest_or_null(summary.gpu_first_and_rest)},
            {"cpu_gpu_ratio", optional_number(summary.cpu_gpu_ratio)},
            {"fast_cpu_gpu_ratio", optional_number(summary.fast_cpu_gpu_ratio)},
            {"fast_gpu_seconds", summary_or_null(summary.fast_gpu.seconds)},
            {"fast_upload_ms", summary_or_null(summary.fast_gpu.upload_ms)},
            {"fast_kernel_ms", summary_or_null(summary.fast_gpu.kernel_ms)},
            {"fast_download_ms", summary_or_null(summary.fast_gpu.download_ms)},
            {"fast_kernel_megapixels_per_s", optional_number(summary.fast_kernel_megapixels_per_s)},
            {"cpu_fast_gpu_ratio", optional_number(summary.cpu_fast_gpu_ratio)},
            {"fast_cpu_fast_gpu_ratio", optional_number(summary.fast_cpu_fast_gpu_ratio)},
            {"cpu_fast_kernel_ratio", optional_number(summary.cpu_fast_kernel_ratio)},
            {"fast_cpu_fast_kernel_ratio", optional_number(summary.fast_cpu_fast_kernel_ratio)}};
}

// The first failure reported on stderr, without the program's prefix.
json error_or_null() {
    const char* error = first_error_reported();
    return error != nullptr ? json(error) : json(nullptr);
}

}  // namespace

json summary_or_null(const sample_summary& summary) {
    if (summary.count == 0) return nullptr;
    return {{"count", summary.count},
            {"min", summary.min},
            {"median", summary.median},
            {"max", summary.max}};
}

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

json program_object() {
    return {{"name", "laplace_bench"},
            {"version", program_version()},
            {"cuda_runtime_built", cuda_version_or_null(cuda_runtime_version_built())},
            {"cuda_driver_found", cuda_version_or_null(cuda_driver_version_found())},
            {"nvidia_driver_found", text_or_null(nvidia_driver_release_found())},
            {"devil", devil_version_text(devil_version_found())}};
}

json options_object(const run_options& options) {
    return {{"input", options.input},
            {"output", options.output},
            {"repeat", options.repeat},
            {"warmup", options.warmup},
            {"device", device_choice_name(options.device)},
            {"streams", options.streams},
            {"cpu", cpu_choice_name(options.cpu)},
            {"gpu", gpu_choice_name(options.gpu)},
            {"report", options.report},
            {"json", options.json_path}};
}

std::string json_document_text(const json& document) {
    // Paths and device names need not be UTF-8; replace what is not rather
    // than throw.
    return document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

std::string json_report_text(const run_options& options, const run_figures& figures) {
    const run_summary summary = summarize_run(figures);
    const json document = {
        {"program", program_object()},
        {"options", options_object(options)},
        {"image",
         {{"path", options.input},
          {"width", figures.width},
          {"height", figures.height},
          {"pixels", summary.pixels},
          {"frame_bytes", figures.frame_bytes}}},
        {"device", device_object(figures.device)},
        {"link_and_clocks",
         {{"before", link_and_clocks_or_null(figures.link_before)},
          {"after", link_and_clocks_or_null(figures.link_after)}}},
        {"host_memory_pinned", figures.pinned},
        // Streams and stripes that ran: 1 and 1 when the serial pass ran. On
        // streams the steps overlap and each is what it adds to the interval.
        {"gpu_streams", figures.streams},
        {"gpu_stripes", figures.stripes},
        // The kernel the CUDA time line timed: "reference" or "fast".
        {"gpu_kernel", figures.gpu_kernel},
        {"fast_cpu_threads",
         figures.fast_cpu_threads > 0 ? json(figures.fast_cpu_threads) : json(nullptr)},
        {"fast_cpu_build",
         figures.fast_cpu_build.empty() ? json(nullptr) : json(figures.fast_cpu_build)},
        {"repetitions", repetition_array(figures)},
        {"summary", summary_object(summary)},
        {"error", error_or_null()},
        {"exit_status", figures.exit_status}};
    return json_document_text(document);
}

bool write_json_report(const std::string& path, const run_options& options,
                       const run_figures& figures) {
    return write_to_destination(path, json_report_text(options, figures));
}
