#pragma once

#include <cstddef>
#include <vector>

// Smallest, middle and largest of a set of timings. The median of an even
// count is the mean of the two middle values.
struct sample_summary {
    size_t count = 0;  // 0: no values, and the three figures are 0
    double min = 0.0;
    double median = 0.0;
    double max = 0.0;
};

sample_summary summarize(const std::vector<double>& values);

// The median alone, as the stdout lines print it; 0 for no values.
double median_of(const std::vector<double>& values);
