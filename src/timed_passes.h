#pragma once

#include "cli/options.h"
#include "gpu/gpu_backend.h"
#include "report/run_figures.h"

// The benchmark proper: the CPU reference and the GPU pass over the same
// padded input frame, each timed `options.repeat` times, with the GPU result
// checked against the CPU reference after every repetition. Prints the "CPU
// TIME" and "CUDA time" lines (medians). `pixels` (rows of 3*width bytes)
// comes back holding the picture to save: the GPU result, or the CPU
// reference when the GPU pass failed. The frames are clear but for the image
// copied into the input frame. Returns 0, or 2 when the GPU pass failed or
// its result differs.
int run_timed_passes(const run_options& options, const backend_choice& backend,
                     unsigned char* in_frame, unsigned char* out_frame, unsigned char* pixels,
                     int width, int height, run_figures* figures);

// Checks one repetition's GPU result (the interior of the output frame)
// against the CPU reference (rows of 3*width bytes); reports the first
// difference on stderr. `repetition` counts from 0 and names the repetition
// in the message when `repeat` is above 1.
bool gpu_result_matches(const unsigned char* out_frame, const unsigned char* reference, int width,
                        int height, int repetition, int repeat);
