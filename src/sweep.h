#pragma once

#include "cli/options.h"
#include "gpu/gpu_backend.h"
#include "image/load_input.h"

// --sweep: for each size in options.sweep_sizes, an image tiled or cropped
// from the loaded one, run through every variant this build has with the
// same timed passes a normal run uses, each result checked byte for byte
// against the CPU reference. Sizes whose buffers do not fit the memory budget
// are skipped with a notice. Prints the table and the crossovers on stdout
// and writes the JSON document when asked. The file's own bytes are released
// first. Returns the exit status: 0; 1 the run failed (memory, stdout, the
// JSON, or the fast CPU filter differing from the reference); 2 a GPU pass
// failed or its result differs, at the point named on stderr.
int run_sweep(const run_options& options, const backend_choice& backend, input_image* image);
