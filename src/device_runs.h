#pragma once

#include <vector>

#include "cli/variants.h"
#include "common/run_figures.h"
#include "gpu/gpu_backend.h"
#include "timed_passes.h"

// A plain run's measurements on every device chosen: `variants` on the first
// device; then, with --device cuda:all, the GPU variants again on each
// further device in CUDA's order (those it can run), made current first,
// through the same measure_point, into the same point, checked against the
// same picture, warmed up by that device's clocks, each device's block, its
// idle reading and the reading inside its first pass in
// figures->more_devices. A GPU pass that fails or differs ends the run
// there. Returns measure_point's status.
int measure_on_devices(const measure_setup& setup, const backend_choice& backend,
                       const std::vector<const variant*>& variants, run_figures* figures,
                       point_figures* point);
