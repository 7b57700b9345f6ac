#pragma once

#include <cstddef>
#include <vector>

// Where a GPU variant starts to beat a CPU variant along a sweep.
enum class crossover_kind {
    from_smallest,  // the GPU is ahead from the smallest point on
    at_point,       // the two lines meet at a measured point, the GPU ahead after it
    between,        // they cross between two points: interpolated
    never,          // the GPU is not ahead at the largest point
};

struct crossover {
    crossover_kind kind = crossover_kind::never;
    double megapixels = 0.0;  // where; 0 for never
    // The points that bracket it; both the same point for from_smallest and
    // at_point, both 0 for never.
    size_t lower = 0;
    size_t upper = 0;
};

// The smallest size from which the GPU's time stays below the CPU's to the
// end of the sweep (so a lead at one small size that noise or a cache gave
// does not count). The inputs
// are one value per point, the points ordered by size; a time that is not
// positive (a variant that did not run there) leaves the point out. Between
// two points the times are taken to follow straight lines on log-log axes, so
// the crossing is where log(gpu) - log(cpu) reaches 0.
crossover find_crossover(const std::vector<double>& megapixels,
                         const std::vector<double>& cpu_seconds,
                         const std::vector<double>& gpu_seconds);
