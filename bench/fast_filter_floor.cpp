// The fast CPU filter's pass over a 3840x2160 frame, timed as the project's
// copy floor (copy_floor.c) times its copy of such a frame: best of 21, on 1
// and 2 threads, one line each. Give a path name (as LAPLACE_BENCH_SIMD takes
// it) to time that path, or none for every path the processor runs; `--list`
// prints those paths' names. Compare only with the copy floor run beside it,
// in alternating rounds (bench/simd_paths_vs_copy.sh): absolute times drift.

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cpu/conv_cpu_fast.h"

namespace {

constexpr int width = 3840;
constexpr int height = 2160;
constexpr int rounds = 21;

double best_pass_seconds(int path, int threads, const std::vector<unsigned char>& in_frame,
                         std::vector<unsigned char>* out_frame) {
    omp_set_num_threads(threads);
    double best = 1e9;
    for (int round = 0; round < rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        conv_cpu_fast_on(path, height, width, width + 4, in_frame.data(), out_frame->data());
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const char* only = argc > 1 ? argv[1] : nullptr;
    const bool list = only != nullptr && std::strcmp(only, "--list") == 0;
    bool found = false;
    const size_t size = 3 * static_cast<size_t>(width + 4) * (height + 4);
    std::vector<unsigned char> in_frame;
    std::vector<unsigned char> out_frame;
    for (int path = 0; path < conv_cpu_fast_path_count(); ++path) {
        const char* name = conv_cpu_fast_path_name(path);
        if (!conv_cpu_fast_path_runs(path) ||
            (only != nullptr && !list && std::strcmp(only, name) != 0))
            continue;
        found = true;
        if (list) {
            std::printf("%s\n", name);
            continue;
        }
        // Every byte is written before the first pass, as in the copy floor.
        if (in_frame.empty()) {
            in_frame.assign(size, 0);
            for (size_t i = 0; i < size; ++i)
                in_frame[i] = static_cast<unsigned char>(i * 7919 >> 3);
            out_frame.assign(size, 2);
        }
        for (int threads = 1; threads <= 2; ++threads) {
            const double best = best_pass_seconds(path, threads, in_frame, &out_frame);
            std::printf("%d threads: fast filter %s of 4K frame %.2f ms\n", threads, name,
                        best * 1e3);
        }
    }
    if (!found) {
        std::fprintf(stderr, "fast_filter_floor: %s: not a path this processor runs (--list)\n",
                     only);
        return 1;
    }
    return 0;
}
