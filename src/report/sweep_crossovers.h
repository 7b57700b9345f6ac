#pragma once

#include <string>
#include <vector>

#include "common/run_figures.h"
#include "report/crossover.h"

// A column of the sweep: a series, or a serial GPU series' kernel step alone
// (what the GPU brings when the frames already live on the device).
struct sweep_column {
    std::string key;         // the series' key, "_kernel" added for the kernel step
    std::string series_key;  // the series it reads
    std::string name;  // "fast GPU", "fast GPU kernel only"
    bool gpu = false;
    bool kernel_step = false;
};

// The columns of a sweep, in the first point's series order, each serial GPU
// series followed by its kernel step.
std::vector<sweep_column> sweep_columns(const run_figures& figures);

// A column's median at a point, in seconds; empty when the point lacks it.
std::vector<double> column_seconds(const point_figures& point, const sweep_column& column);

// One GPU column (a whole pass, or its kernel alone) against one CPU filter.
struct sweep_crossover {
    std::string gpu_key;
    std::string gpu_name;
    std::string cpu_key;
    std::string cpu_name;
    crossover where;
};

// Every GPU series against every CPU series, on the medians of each point.
std::vector<sweep_crossover> sweep_crossovers(const run_figures& figures);

// "about 3.10 Mpixel, between 1920x1080 and 2560x1440", "not within the
// sweep", and so on.
std::string crossover_text(const run_figures& figures, const crossover& where);
