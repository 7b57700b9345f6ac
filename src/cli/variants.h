#pragma once

#include <string>
#include <vector>

#include "gpu/gpu_path.h"

// The variants a run can measure, one row each. --cpu and --gpu pick rows by
// their option name, --sweep runs every row, and the report, the sweep table
// and the JSON print each row's key and name. Adding a kernel is a row here
// (serial and streamed), its launcher (gpu/gpu_path.h) and its tests.

enum class variant_side { cpu, gpu };

// The CPU filters: the scalar reference loop and the vectorised, threaded one.
enum class cpu_filter { reference, fast };

struct variant {
    const char* key;     // the JSON's and the tools' name: "gpu_fast_streams"
    const char* option;  // the --cpu or --gpu value that picks it: "fast"
    // As the report and the table print it: "fast GPU"; a streamed row's
    // series adds its stream count ("fast GPU on 4 streams").
    const char* name;
    const char* why;     // one line: what the variant shows
    variant_side side;
    cpu_filter filter;   // CPU rows
    gpu_kernel kernel;   // GPU rows
    bool streamed;       // GPU rows: stripes on --streams streams
    // GPU rows: the kernel works on page-locked host frames mapped into the
    // device, with no copies (conv_cuda_mapped); only on a device that can map
    // host memory, and never streamed.
    bool mapped = false;
};

// Every row, CPU rows first, each kernel's serial row before its streamed one.
const std::vector<variant>& variant_table();

// The row with this side and option name, serial or streamed; null when none.
const variant* find_variant(variant_side side, const std::string& option, bool streamed);

// The row with this key; null when none.
const variant* variant_by_key(const std::string& key);

// Reads a --cpu or --gpu value: an option name, a comma-separated list of
// them, "all" (every row of that side) or "both" (reference and fast), into
// the serial rows it names, in the order given. False with *complaint.
bool parse_variant_list(variant_side side, const std::string& text,
                        std::vector<const variant*>* picked, std::string* complaint);

// "reference, fast, tiled": the option names of one side, for the help and
// the complaints.
std::string variant_option_names(variant_side side);

// `rows` without those `device` cannot run (the mapped row on a device that
// cannot map host memory), each left out with a notice; a row named on the
// command line stays, so that its pass fails and says why.
std::vector<const variant*> runnable_variants(const std::vector<const variant*>& rows,
                                              const device_info& device, bool named);
