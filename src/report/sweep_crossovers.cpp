/*
 * Builds the columns a sweep reports and pairs every GPU column with every CPU column to find
 * where the GPU pulls ahead. sweep_columns reads the first point's series. column_seconds pulls
 * one column's per-repetition seconds from a point. sweep_crossovers gives find_crossover each
 * point's size in megapixels and both columns' per-point medians. crossover_text puts the result
 * into words, naming sizes by their index into figures.points.
 */
#include "report/sweep_crossovers.h"

#include <cstdio>

#include "cli/variants.h"
#include "report/run_summary.h"
#include "report/statistics.h"

namespace {

// The column's median at each point; 0 where the point lacks it.
std::vector<double> medians_of(const run_figures& figures, const sweep_column& column) {
    std::vector<double> medians;
    for (const point_figures& point : figures.points)
        medians.push_back(median_of(column_seconds(point, column)));
    return medians;
}

std::string point_text(const run_figures& figures, size_t index) {
    char text[64];
    // snprintf cuts a longer text at the 64-byte buffer rather than writing past it.
    std::snprintf(text, sizeof text, "%s (%.3g Mpixel)",
                  size_name(figures.points[index].size).c_str(),
                  megapixels(figures.points[index].size));
    return text;
}

}  // namespace

std::vector<sweep_column> sweep_columns(const run_figures& figures) {
    std::vector<sweep_column> columns;
    if (figures.points.empty()) return columns;
    // Every point runs the same variants; the first names them.
    for (const series_figures& series : figures.points.front().series) {
        columns.push_back({series.key, series.key, series.name, series.gpu, false});
        // On streams the kernel step is what it adds to the interval, not the
        // kernel alone; the mapped pass has no steps, its interval is the kernel.
        const variant* row = variant_by_key(series.key);
        // A key the variant table does not know still gets its kernel column.
        if (series.gpu && series.streams == 1 && (row == nullptr || !row->mapped))
            columns.push_back(
                {series.key + "_kernel", series.key, series.name + " kernel only", true, true});
    }
    return columns;
}

std::vector<double> column_seconds(const point_figures& point, const sweep_column& column) {
    for (const series_figures& series : point.series) {
        if (series.key != column.series_key) continue;
        if (!column.kernel_step) return series.seconds;
        std::vector<double> seconds;
        for (const gpu_step_ms& steps : series.steps)
            seconds.push_back(step_ms_as_double(steps.kernel) / 1e3);
        return seconds;
    }
    // No series with that key gives an empty vector, which the table prints as a dash.
    return {};
}

std::vector<sweep_crossover> sweep_crossovers(const run_figures& figures) {
    std::vector<sweep_crossover> crossovers;
    std::vector<double> sizes;
    for (const point_figures& point : figures.points) sizes.push_back(megapixels(point.size));
    const std::vector<sweep_column> columns = sweep_columns(figures);
    for (const sweep_column& gpu : columns) {
        // Kernel-step columns are marked GPU, so each is also paired with every CPU filter; two
        // CPU columns are never paired.
        if (!gpu.gpu) continue;
        for (const sweep_column& cpu : columns) {
            if (cpu.gpu) continue;
            crossovers.push_back({gpu.key, gpu.name, cpu.key, cpu.name,
                                  find_crossover(sizes, medians_of(figures, cpu),
                                                 medians_of(figures, gpu))});
        }
    }
    return crossovers;
}

std::string crossover_text(const run_figures& figures, const crossover& where) {
    switch (where.kind) {
        case crossover_kind::from_smallest:
            return "ahead from the smallest size on, " + point_text(figures, where.lower);
        case crossover_kind::at_point:
            return "at " + point_text(figures, where.lower);
        case crossover_kind::between: {
            char text[160];
            std::snprintf(text, sizeof text, "about %.3g Mpixel, between %s and %s",
                          where.megapixels, size_name(figures.points[where.lower].size).c_str(),
                          size_name(figures.points[where.upper].size).c_str());
            return text;
        }
        case crossover_kind::never:
            // never, and any value outside the enum, falls through to the text after the switch.
            break;
    }
    return "not within the sweep";
}
