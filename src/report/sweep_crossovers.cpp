#include "report/sweep_crossovers.h"

#include <cstdio>

#include "report/statistics.h"

namespace {

// The series' median at each point; 0 where the point lacks it.
std::vector<double> medians_of(const sweep_figures& figures, const std::string& key) {
    std::vector<double> medians;
    for (const sweep_point& point : figures.points) {
        double median = 0.0;
        for (const sweep_series& series : point.series)
            if (series.key == key) median = median_of(series.seconds);
        medians.push_back(median);
    }
    return medians;
}

std::string point_text(const sweep_figures& figures, size_t index) {
    char text[64];
    std::snprintf(text, sizeof text, "%s (%.3g Mpixel)",
                  size_name(figures.points[index].size).c_str(),
                  megapixels(figures.points[index].size));
    return text;
}

}  // namespace

std::vector<sweep_crossover> sweep_crossovers(const sweep_figures& figures) {
    std::vector<sweep_crossover> crossovers;
    if (figures.points.empty()) return crossovers;
    std::vector<double> sizes;
    for (const sweep_point& point : figures.points) sizes.push_back(megapixels(point.size));
    // Every point runs the same variants; the first names them.
    const std::vector<sweep_series>& all = figures.points.front().series;
    for (const sweep_series& gpu : all) {
        if (!gpu.gpu) continue;
        for (const sweep_series& cpu : all) {
            if (cpu.gpu) continue;
            crossovers.push_back({gpu.key, gpu.name, cpu.key, cpu.name,
                                  find_crossover(sizes, medians_of(figures, cpu.key),
                                                 medians_of(figures, gpu.key))});
        }
    }
    return crossovers;
}

std::string crossover_text(const sweep_figures& figures, const crossover& where) {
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
            break;
    }
    return "not within the sweep";
}
