#pragma once

#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdio>

// A line on stderr that tells a long run is working, redrawn in place and
// cleared before the timing lines. It is shown only when stderr is a terminal
// and the pass is expected to take long enough to wonder about; its calls go
// between repetitions, never inside a timed interval.
struct progress_line {
    // Where the line goes and whether that is a terminal; tests set both.
    std::FILE* stream = stderr;
    bool terminal = isatty(STDERR_FILENO) == 1;
    // Set by progress_begin.
    bool shown = false;
    const char* pass = "";
    int repetitions = 0;
    std::chrono::steady_clock::time_point started;
    std::chrono::steady_clock::time_point drawn;
};

// Shorter passes than this go without a progress line.
constexpr double progress_threshold_seconds = 2.0;

// Per-pixel costs to estimate a pass's duration from, on the slow side: the
// scalar CPU reference, the fast CPU filter on one core, the GPU interval on the host stand-in (one
// core), and on a CUDA device (copies from pageable memory over PCIe 3).
constexpr double cpu_reference_seconds_per_pixel = 70e-9;
constexpr double cpu_fast_seconds_per_pixel = 4e-9;
constexpr double standin_seconds_per_pixel = 40e-9;
constexpr double cuda_device_seconds_per_pixel = 2e-9;

// pixels x repetitions x seconds_per_pixel.
double expected_pass_seconds(size_t pixels, int repetitions, double seconds_per_pixel);

// Starts the line for `pass` ("CPU pass") when it is to be shown.
void progress_begin(progress_line* line, const char* pass, int repetitions,
                    double expected_seconds);

// `done` repetitions have finished; redraws at most ten times a second, and
// always for the last.
void progress_update(progress_line* line, int done);

// Draws `text` as the line, on a terminal whatever the expected duration:
// the sweep's note of the point it is at. progress_end clears it.
void progress_show(progress_line* line, const char* text);

// Clears the line, leaving the cursor at the start of it.
void progress_end(progress_line* line);
