#pragma once

#include <string>
#include <vector>

#include "common/sweep_figures.h"
#include "gpu/gpu_backend.h"

// Which CPU filter runs: the scalar reference loop (the design's baseline),
// the fast vectorised and threaded one, or both, the reference timed on the
// "CPU TIME" line and the fast one beside it in the report and the JSON.
enum class cpu_choice { reference, fast, both };

// Which device kernel filters: the design's kernel_conv, the fast
// kernel_conv_fast, or both, the design's timed on the "CUDA time" line and
// the fast one beside it in the report and the JSON.
enum class gpu_choice { reference, fast, both };

struct run_options {
    std::string input = "input.bmp";
    std::string output = "output.bmp";
    int repeat = 1;  // timed repetitions of each pass, 1 to 10000
    // Untimed repetitions of each pass before the timed ones, 0 to 100: one
    // brings clocks, link and caches to their working state, so the first
    // timed repetition is not a cold one.
    int warmup = 1;
    bool report = false;    // the timing table on stderr after the run
    std::string json_path;  // empty: no JSON report
    device_choice device = device_choice::automatic;
    int streams = 1;  // 1: the serial GPU pass; 2 to 16: the streamed one
    cpu_choice cpu = cpu_choice::reference;
    gpu_choice gpu = gpu_choice::reference;
    // --sweep: every variant at each of these sizes, a table on stdout
    // instead of the two lines, and no output image.
    bool sweep = false;
    std::vector<image_size> sweep_sizes;
    bool repeat_given = false;  // --repeat was on the line; a sweep adapts the count otherwise
};

enum class parse_result {
    run,           // *options is filled in: go on with the run
    exit_success,  // --help or --version was printed
    exit_failure,  // a bad command line was reported on stderr
};

parse_result parse_command_line(int argc, const char* const* argv, run_options* options);

// "auto", "cuda" or "standin".
const char* device_choice_name(device_choice choice);

// "reference", "fast" or "both".
const char* cpu_choice_name(cpu_choice choice);

// "reference", "fast" or "both".
const char* gpu_choice_name(gpu_choice choice);
