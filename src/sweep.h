#pragma once

#include "cli/options.h"
#include "common/run_figures.h"
#include "gpu/gpu_backend.h"
#include "image/load_input.h"

// --sweep: for each size in options.sweep_sizes, an image tiled or cropped
// from the loaded one, measured with every row sweep_variants names through
// the same measure_point a plain run uses, each result checked byte for byte
// against the CPU reference. Sizes whose buffers do not fit the memory budget
// are skipped with a notice. The file's own bytes are released first. Fills
// *figures (one point per size that ran) and returns the exit status so far:
// 0; 1 memory, or the fast CPU filter differing from the reference; 2 a GPU
// pass failed or its result differs, at the point named on stderr. The
// sweep stops at the first point that fails.
int run_sweep(const run_options& options, const backend_choice& backend, input_image* image,
              run_figures* figures);
