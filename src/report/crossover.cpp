#include "report/crossover.h"

#include <cmath>

crossover find_crossover(const std::vector<double>& megapixels,
                         const std::vector<double>& cpu_seconds,
                         const std::vector<double>& gpu_seconds) {
    // The last point where the GPU is not ahead, and the first measured one
    // after it: a GPU that leads at a small size only to fall behind again
    // has not started to pay off there.
    bool have_behind = false;
    size_t behind = 0;
    double behind_gap = 0.0;  // log(gpu / cpu) there, 0 or more
    bool have_ahead = false;
    size_t ahead = 0;  // the first point after `behind` where the GPU is ahead
    double ahead_gap = 0.0;
    for (size_t i = 0; i < megapixels.size(); ++i) {
        if (cpu_seconds[i] <= 0.0 || gpu_seconds[i] <= 0.0) continue;
        const double gap = std::log(gpu_seconds[i] / cpu_seconds[i]);
        if (gap >= 0.0) {
            have_behind = true;
            behind = i;
            behind_gap = gap;
            have_ahead = false;
        } else if (!have_ahead) {
            have_ahead = true;
            ahead = i;
            ahead_gap = gap;
        }
    }
    if (!have_ahead) return {};
    if (!have_behind) return {crossover_kind::from_smallest, megapixels[ahead], ahead, ahead};
    if (behind_gap == 0.0) return {crossover_kind::at_point, megapixels[behind], behind, behind};
    // Where log(gpu / cpu) reaches 0 on the straight line between the two.
    const double share = behind_gap / (behind_gap - ahead_gap);
    const double log_size = std::log(megapixels[behind]) +
                            share * (std::log(megapixels[ahead]) - std::log(megapixels[behind]));
    return {crossover_kind::between, std::exp(log_size), behind, ahead};
}
