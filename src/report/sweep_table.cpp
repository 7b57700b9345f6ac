/*
 * Lays out a sweep's stdout table: a heading, one row per point with each sweep_columns column's
 * median in milliseconds, then one line per crossover from sweep_crossovers. Each column is as
 * wide as its name or nine characters, whichever is more. The header and the rows compute that
 * width the same way, so they line up.
 */
#include "report/sweep_table.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "report/statistics.h"
#include "report/sweep_crossovers.h"

namespace {

std::string device_heading(const device_info& device) {
    return device.standin ? "host stand-in: its GPU figures are CPU time, not a GPU measurement"
                          : "on " + device.name;
}

std::string cell(const char* format, int width, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, width, value);
    return text;
}

std::string padded(const std::string& text, size_t width) {
    // Text as wide as the column or wider is returned whole, never cut; the check keeps the
    // unsigned subtraction from wrapping.
    return text + std::string(width > text.size() ? width - text.size() : 0, ' ');
}

}  // namespace

std::string sweep_table_text(const run_figures& figures) {
    std::string text = "sweep, medians in ms; " + device_heading(figures.device) + "\n";
    // With no points there are no columns and no crossovers to show.
    if (figures.points.empty()) return text + "no size was run\n";
    const std::vector<sweep_column> columns = sweep_columns(figures);
    constexpr int number_width = 9;
    text += "size        Mpixel  repeat";
    for (const sweep_column& series : columns) {
        const int width = std::max(number_width, static_cast<int>(series.name.size()));
        text +=
            "  " + std::string(static_cast<size_t>(width) - series.name.size(), ' ') + series.name;
    }
    text += "\n";
    for (const point_figures& point : figures.points) {
        text += padded(size_name(point.size), 10) + cell("%*.3f", 8, megapixels(point.size)) +
                cell("%*.0f", 8, point.repeat);
        for (size_t i = 0; i < columns.size(); ++i) {
            const int width = std::max(number_width, static_cast<int>(columns[i].name.size()));
            const std::vector<double> seconds = column_seconds(point, columns[i]);
            text += "  " + (!seconds.empty() ? cell("%*.3f", width, 1e3 * median_of(seconds))
                                : padded("", static_cast<size_t>(width - 1)) + "-");
        }
        text += "\n";
    }
    text +=
        figures.device.standin
            ? "crossovers, the size from which each GPU figure stays ahead of each CPU filter "
              "(host stand-in: CPU time):\n"
            : "crossovers, the size from which each GPU figure stays ahead of each CPU filter:\n";
    for (const sweep_crossover& crossover : sweep_crossovers(figures)) {
        text += "  " + crossover.gpu_name + " against " + crossover.cpu_name + ": " +
                crossover_text(figures, crossover.where) + "\n";
    }
    return text;
}
