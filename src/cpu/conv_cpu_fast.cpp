#include "cpu/conv_cpu_fast.h"

#include <omp.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

// Bytes of a row filtered at a time: their column sums stay in the L1 cache
// between the two steps.
constexpr size_t chunk_bytes = 1024;
// How far right of a byte its window reaches: four pixels of three bytes.
constexpr size_t window_reach = 12;

// One output row. `window_top` is the first byte of the window's top row for
// the row's first pixel; `row_bytes` is 3 * width. Built once for each
// instruction set, the best the processor has is picked at load time.
__attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default"))) void filter_row(
    const unsigned char* __restrict window_top, size_t stride, size_t row_bytes,
    unsigned char* __restrict out_row) {
    // Column sums fit in 16 bits (5 * 255), and so does 25*p - S (|x| <= 6375):
    // the loops run on 16-bit lanes, twice as many a vector as 32-bit ones.
    uint16_t column_sums[chunk_bytes + window_reach];
    const unsigned char* centre_row = window_top + 2 * stride + 6;
    for (size_t start = 0; start < row_bytes; start += chunk_bytes) {
        const size_t count = std::min(chunk_bytes, row_bytes - start);
        const unsigned char* top = window_top + start;
        for (size_t i = 0; i < count + window_reach; ++i) {
            column_sums[i] = static_cast<uint16_t>(top[i] + top[i + stride] + top[i + 2 * stride] +
                                                   top[i + 3 * stride] + top[i + 4 * stride]);
        }
        const unsigned char* centre = centre_row + start;
        unsigned char* out = out_row + start;
        for (size_t i = 0; i < count; ++i) {
            const auto window_sum =
                static_cast<int16_t>(column_sums[i] + column_sums[i + 3] + column_sums[i + 6] +
                                     column_sums[i + 9] + column_sums[i + 12]);
            const auto value = static_cast<int16_t>(25 * centre[i] - window_sum);
            out[i] = static_cast<unsigned char>(std::clamp<int16_t>(value, 0, 255));
        }
    }
}

}  // namespace

void conv_cpu_fast(int height, int width, int padded_width, const unsigned char* in_frame,
                   unsigned char* out_frame) {
    if (height <= 0 || width <= 0) return;
    const size_t stride = 3 * static_cast<size_t>(padded_width);
    const size_t row_bytes = 3 * static_cast<size_t>(width);
    // Rows are independent (each computes its own column sums), so a static
    // schedule hands every thread one band of neighbouring rows.
#pragma omp parallel for schedule(static)
    for (int y = 0; y < height; ++y) {
        filter_row(in_frame + static_cast<size_t>(y) * stride, stride, row_bytes,
                   out_frame + static_cast<size_t>(y + 2) * stride + 6);
    }
}

int conv_cpu_fast_threads() { return omp_get_max_threads(); }
