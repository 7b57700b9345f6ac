/*
 * Assembles a sweep's JSON document with nlohmann's ordered_json, so keys come out in the order
 * they are inserted. sweep_json_text builds the options part, one object per point with its series
 * keyed by series key, the skipped sizes and the crossovers. It then hands the whole to
 * json_document_text. write_sweep_json passes that text to write_file_atomically. The crossovers
 * are computed from the same figures that are written, so their lower and upper indexes point into
 * figures.points.
 */
#include "report/sweep_json.h"

#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "files/atomic_file.h"
#include "report/json_report.h"
#include "report/run_summary.h"
#include "report/statistics.h"
#include "report/sweep_crossovers.h"

namespace {

using json = nlohmann::ordered_json;

json size_object(const image_size& size) {
    return {{"width", size.width}, {"height", size.height}};
}

const char* kind_name(crossover_kind kind) {
    switch (kind) {
        case crossover_kind::from_smallest:
            return "from_smallest";
        case crossover_kind::at_point:
            return "at_point";
        case crossover_kind::between:
            return "between";
        case crossover_kind::never:
            // never, and any value outside the four, falls to the string after the switch.
            break;
    }
    return "never";
}

json series_object(const sweep_series& series) {
    json object = {{"name", series.name},
                   {"gpu", series.gpu},
                   {"kernel_only", series.kernel_only},
                   {"seconds", summary_or_null(summarize(series.seconds))},
                   {"repetitions", series.seconds}};
    // A whole GPU pass carries its steps; the kernel-only series is one of them.
    if (series.gpu && !series.kernel_only) {
        // A pointer to member picks each step's field, so one loop fills upload_ms, kernel_ms and
        // download_ms alike.
        for (const auto& [name, step] : {std::pair{"upload_ms", &gpu_step_ms::upload},
                                         std::pair{"kernel_ms", &gpu_step_ms::kernel},
                                         std::pair{"download_ms", &gpu_step_ms::download}}) {
            std::vector<double> values;
            for (const gpu_step_ms& steps : series.steps)
                values.push_back(step_ms_as_double(steps.*step));
            object[name] = summary_or_null(summarize(values));
        }
    }
    return object;
}

json point_object(const sweep_point& point) {
    json series = json::object();
    // operator[] on an object replaces an existing key, so two series with the same key would
    // leave only the later one.
    for (const sweep_series& one : point.series) series[one.key] = series_object(one);
    return {{"width", point.size.width},
            {"height", point.size.height},
            {"megapixels", megapixels(point.size)},
            {"frame_bytes", point.frame_bytes},
            {"repeat", point.repeat},
            {"results_match_cpu_reference", point.results_match},
            {"series", std::move(series)}};
}

json crossover_object(const sweep_figures& figures, const sweep_crossover& pair) {
    const crossover& where = pair.where;
    // Only a found crossover has lower and upper indexes to read; for never, megapixels, lower and
    // upper are null while kind and text are still written.
    const bool found = where.kind != crossover_kind::never;
    return {{"gpu", pair.gpu_key},
            {"cpu", pair.cpu_key},
            {"kind", kind_name(where.kind)},
            {"megapixels", found ? json(where.megapixels) : json(nullptr)},
            {"lower", found ? size_object(figures.points[where.lower].size) : json(nullptr)},
            {"upper", found ? size_object(figures.points[where.upper].size) : json(nullptr)},
            {"text", crossover_text(figures, where)}};
}

}  // namespace

std::string sweep_json_text(const run_options& options, const sweep_figures& figures) {
    json sizes = json::array();
    for (const image_size& size : options.sweep_sizes) sizes.push_back(size_name(size));
    json options_part = options_object(options);
    // The requested sizes go in by name beside the keys options_object wrote.
    options_part["sweep"] = std::move(sizes);
    options_part["repeat_adapts"] = figures.repeat_adapts;
    json points = json::array();
    for (const sweep_point& point : figures.points) points.push_back(point_object(point));
    json skipped = json::array();
    for (const skipped_size& size : figures.skipped) {
        json entry = size_object(size.size);
        entry["why"] = size.why;
        skipped.push_back(std::move(entry));
    }
    json crossovers = json::array();
    for (const sweep_crossover& crossover : sweep_crossovers(figures))
        crossovers.push_back(crossover_object(figures, crossover));
    const json document = {
        {"program", program_object()},
        {"options", std::move(options_part)},
        {"device", device_object(figures.device)},
        {"link_and_clocks",
         {{"before", link_and_clocks_or_null(figures.link_before)},
          {"after", link_and_clocks_or_null(figures.link_after)}}},
        {"points", std::move(points)},
        {"skipped", std::move(skipped)},
        {"crossovers", std::move(crossovers)},
        {"failed_point", figures.failed_point.empty() ? json(nullptr) : json(figures.failed_point)},
        {"exit_status", figures.exit_status}};
    return json_document_text(document);
}

bool write_sweep_json(const std::string& path, const run_options& options,
                      const sweep_figures& figures) {
    // Passes on write_file_atomically's result, so false means the file could not be written.
    return write_file_atomically(path, sweep_json_text(options, figures));
}
