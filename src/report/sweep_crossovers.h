#pragma once

#include <string>
#include <vector>

#include "common/sweep_figures.h"
#include "report/crossover.h"

// One GPU series (a whole pass, or its kernel alone) against one CPU filter.
struct sweep_crossover {
    std::string gpu_key;
    std::string gpu_name;
    std::string cpu_key;
    std::string cpu_name;
    crossover where;
};

// Every GPU series against every CPU series, on the medians of each point.
std::vector<sweep_crossover> sweep_crossovers(const sweep_figures& figures);

// "about 3.10 Mpixel, between 1920x1080 and 2560x1440", "not within the
// sweep", and so on.
std::string crossover_text(const sweep_figures& figures, const crossover& where);
