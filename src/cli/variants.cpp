/*
 * Holds the fixed table of measurable variants and the lookups the command line makes in it. Rows
 * are found by side, option name and streamed flag, or by key; parse_variant_list turns a --cpu or
 * --gpu value into pointers to serial rows, and runnable_variants drops mapped rows a device
 * cannot run. Every pointer handed out points into the one static table, so it stays valid for the
 * rest of the program.
 */
#include "cli/variants.h"

#include <string>
#include <utility>

#include "common/diagnostics.h"

namespace {

// Placeholders for the field a row's side does not use: GPU rows carry this filter, CPU rows this
// kernel.
constexpr cpu_filter no_filter = cpu_filter::reference;
constexpr gpu_kernel no_kernel = gpu_kernel::reference;

}  // namespace

const std::vector<variant>& variant_table() {
    // Built once, on the first call, with thread-safe initialisation; the mapped row's extra
    // trailing true sets mapped, and its streamed is false.
    static const std::vector<variant> table = {
        {"cpu_reference", "reference", "CPU reference",
         "the scalar single-threaded loop: the design's baseline", variant_side::cpu,
         cpu_filter::reference, no_kernel, false},
        {"cpu_fast", "fast", "fast CPU", "vectorised on every core: what a CPU can do",
         variant_side::cpu, cpu_filter::fast, no_kernel, false},
        {"gpu_reference", "reference", "GPU reference",
         "the design's kernel_conv: one thread per pixel, 75 byte loads", variant_side::gpu,
         no_filter, gpu_kernel::reference, false},
        {"gpu_reference_streams", "reference", "GPU reference",
         "the design's kernel with copies and kernels overlapped in stripes", variant_side::gpu,
         no_filter, gpu_kernel::reference, true},
        {"gpu_tiled", "tiled", "tiled GPU",
         "kernel_conv_tiled: the tile and its halo in shared memory, one word load a pixel",
         variant_side::gpu, no_filter, gpu_kernel::tiled, false},
        {"gpu_tiled_streams", "tiled", "tiled GPU",
         "the tiled kernel with copies and kernels overlapped in stripes", variant_side::gpu,
         no_filter, gpu_kernel::tiled, true},
        {"gpu_fast", "fast", "fast GPU",
         "kernel_conv_fast: word loads, column sums in registers", variant_side::gpu, no_filter,
         gpu_kernel::fast, false},
        {"gpu_fast_streams", "fast", "fast GPU",
         "the fast kernel with copies and kernels overlapped in stripes", variant_side::gpu,
         no_filter, gpu_kernel::fast, true},
        {"gpu_mapped", "mapped", "mapped GPU",
         "the design's kernel on page-locked host frames mapped into the GPU: no copies, the "
         "figure an integrated GPU's user asks for",
         variant_side::gpu, no_filter, gpu_kernel::reference, false, true},
    };
    return table;
}

const variant* find_variant(variant_side side, const std::string& option, bool streamed) {
    for (const variant& row : variant_table()) {
        // Serial and streamed rows share an option name ("fast" is in both gpu_fast and
        // gpu_fast_streams), so the streamed flag tells them apart; the first match in table order
        // wins.
        if (row.side == side && row.streamed == streamed && option == row.option) return &row;
    }
    return nullptr;
}

const variant* variant_by_key(const std::string& key) {
    for (const variant& row : variant_table())
        if (key == row.key) return &row;
    return nullptr;
}

std::string variant_option_names(variant_side side) {
    std::string names;
    for (const variant& row : variant_table()) {
        // Skipping streamed rows names each option once; for the GPU side, in table order:
        // "reference, tiled, fast, mapped".
        if (row.side != side || row.streamed) continue;
        names += (names.empty() ? "" : ", ") + std::string(row.option);
    }
    return names;
}

bool parse_variant_list(variant_side side, const std::string& text,
                        std::vector<const variant*>* picked, std::string* complaint) {
    const char* option = side == variant_side::cpu ? "--cpu" : "--gpu";
    std::vector<const variant*> rows;
    // "all" counts only as the whole value; inside a list it is an unknown name.
    if (text == "all") {
        for (const variant& row : variant_table())
            if (row.side == side && !row.streamed) rows.push_back(&row);
    } else {
        // "both" is rewritten to the list it stands for, then read like any other list.
        const std::string names = text == "both" ? "reference,fast" : text;
        size_t start = 0;
        while (true) {
            const size_t end = names.find(',', start);
            const std::string name =
                names.substr(start, end == std::string::npos ? std::string::npos : end - start);
            const variant* row = find_variant(side, name, false);
            // An empty name, from "fast,,tiled" or a trailing comma, finds no row and is shown as
            // "" in the complaint.
            if (row == nullptr) {
                *complaint = std::string(option) + ": " + (name.empty() ? "\"\"" : name) +
                             " is not one of " + variant_option_names(side) + ", all, both";
                return false;
            }
            // Rows are compared by pointer, so "fast,fast" fails here.
            for (const variant* earlier : rows) {
                if (earlier != row) continue;
                *complaint = std::string(option) + ": " + name + " is named twice";
                return false;
            }
            rows.push_back(row);
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }
    *picked = std::move(rows);
    return true;
}

std::vector<const variant*> runnable_variants(const std::vector<const variant*>& rows,
                                              const device_info& device, bool named) {
    std::vector<const variant*> runnable;
    for (const variant* row : rows) {
        // A row is dropped only when all three hold; with named true every row comes back
        // unchanged, in order.
        if (row->mapped && !device.can_map_host && !named) {
            report_notice((std::string("the ") + row->name + " variant is left out: " +
                           device.name + " cannot map page-locked host memory")
                              .c_str());
            continue;
        }
        runnable.push_back(row);
    }
    return runnable;
}
