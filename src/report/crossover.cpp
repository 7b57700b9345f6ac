#include "report/crossover.h"

#include <cmath>

crossover find_crossover(const std::vector<double>& megapixels,
                         const std::vector<double>& cpu_seconds,
                         const std::vector<double>& gpu_seconds) {
    bool have_behind = false;  // a point where the GPU is not ahead, so far
    size_t behind = 0;         // the last such point
    double behind_gap = 0.0;   // log(gpu / cpu) there, 0 or more
    for (size_t i = 0; i < megapixels.size(); ++i) {
        if (cpu_seconds[i] <= 0.0 || gpu_seconds[i] <= 0.0) continue;
        const double gap = std::log(gpu_seconds[i] / cpu_seconds[i]);
        if (gap >= 0.0) {
            have_behind = true;
            behind = i;
            behind_gap = gap;
            continue;
        }
        if (!have_behind) return {crossover_kind::from_smallest, megapixels[i], i, i};
        if (behind_gap == 0.0) return {crossover_kind::at_point, megapixels[behind], behind, behind};
        const double share = behind_gap / (behind_gap - gap);
        const double log_size = std::log(megapixels[behind]) +
                                share * (std::log(megapixels[i]) - std::log(megapixels[behind]));
        return {crossover_kind::between, std::exp(log_size), behind, i};
    }
    return {};
}
