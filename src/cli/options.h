#pragma once

#include <string>
#include <vector>

#include "cli/variants.h"
#include "common/image_size.h"
#include "gpu/gpu_backend.h"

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
    // What --device cuda:... names (cuda:N, cuda:PCI-BUS-ID, cuda:all); the
    // first usable device otherwise.
    device_pick device_target;
    int streams = 1;  // 1: the serial GPU pass; 2 to 16: the streamed one
    // --cpu and --gpu as given ("both", "reference,fast"), and the serial
    // rows of the variant table they pick, in that order: the first of each
    // is the one its stdout line times, the others run beside it.
    std::string cpu = "reference";
    std::string gpu = "reference";
    std::vector<const variant*> cpu_variants = {find_variant(variant_side::cpu, "reference", false)};
    std::vector<const variant*> gpu_variants = {find_variant(variant_side::gpu, "reference", false)};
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

// --device as given: "cuda:1", or the choice's name.
std::string device_option_text(const run_options& options);
