#pragma once

#include <string>
#include <vector>

#include "cli/options.h"
#include "common/run_figures.h"
#include "gpu/gpu_backend.h"
#include "gpu/gpu_path.h"

// The benchmark proper: the CPU filter `options.cpu` names and the GPU pass
// over the same padded input frame, each run `options.warmup` times untimed
// and then timed `options.repeat` times, with the GPU result checked after
// every repetition, warm-ups included, against the filter the "CPU TIME" line
// timed (the reference, or the fast filter under --cpu fast).
// Under --cpu both the fast filter runs as well, after the reference, and
// its result is checked against it. Prints the "CPU TIME" and "CUDA time"
// lines (medians); no "CUDA time" line when the GPU pass failed. `pixels`
// (rows of 3*width bytes, the bottom row first when `bottom_up`, as the
// frames hold them) comes back holding the
// picture to save: the GPU result, or the CPU result when the GPU pass
// failed. The frames are clear but for the image copied into the input
// frame. Returns 0; 1 when the fast filter differs from the reference; 2
// when the GPU pass failed or its result differs.
int run_timed_passes(const run_options& options, const backend_choice& backend,
                     unsigned char* in_frame, unsigned char* out_frame, unsigned char* pixels,
                     int width, int height, bool bottom_up, run_figures* figures);

// One CPU filter (the fast one when `fast`, else the reference) from the
// input frame into the output frame, `warmup` times untimed, then timed
// `repeat` times, with the progress line; appends each timed repetition's
// seconds.
void cpu_pass(bool fast, const unsigned char* in_frame, unsigned char* out_frame, int width,
              int height, int warmup, int repeat, std::vector<double>* seconds);

// The GPU pass on `backend` with the kernel `frames` names, serial or on
// `streams` streams, `warmup` times untimed, then timed `repeat` times, with
// the progress line; `after_each` checks each repetition's download, warm-ups
// included. True when every runtime call succeeded.
bool gpu_pass(gpu_backend backend, const gpu_frames& frames, int streams, int warmup, int repeat,
              const repetition_hook& after_each, gpu_pass_log* log);

// Checks a result (the interior of the output frame) against the pixels it
// must equal (rows of 3*width bytes, the bottom row first when `bottom_up`);
// reports a difference on stderr as "<what>: N bytes differ from
// <expected_name>, the first at pixel (x, y) from the top left".
bool result_matches(const unsigned char* out_frame, const unsigned char* expected, int width,
                    int height, bool bottom_up, const std::string& what, const char* expected_name);

// "GPU result", "GPU result of repetition 2 of 5" when `repeat` is above 1,
// or "GPU result of warm-up 1 of 1"; `repetition` counts from 0 over the
// `warmup` warm-ups and then the timed repetitions.
std::string gpu_result_name(int repetition, int warmup, int repeat);
