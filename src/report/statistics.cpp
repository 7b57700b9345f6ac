/*
 * Sorts a copy of the timings to read count, min, median and max; median_of takes the same median,
 * so an empty set gives 0.
 */
#include "report/statistics.h"

#include <algorithm>

sample_summary summarize(const std::vector<double>& values) {
    sample_summary summary;
    if (values.empty()) return summary;
    std::vector<double> sorted(values);
    std::sort(sorted.begin(), sorted.end());
    const size_t middle = sorted.size() / 2;
    summary.count = sorted.size();
    summary.min = sorted.front();
    summary.max = sorted.back();
    summary.median =
        sorted.size() % 2 == 1 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2.0;
    return summary;
}

double median_of(const std::vector<double>& values) { return summarize(values).median; }
