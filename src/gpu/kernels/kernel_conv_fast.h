// kernel_conv_fast, written for the memory system: each thread filters 16
// bytes across a strip of rows from words it loads once, with the window's
// column sums in registers, so the kernel runs at the speed of DRAM.
#pragma once

#include "gpu/cuda_runtime_names.h"

#include <cstddef>

#include "gpu/kernels/kernel_geometry.h"
#include "gpu/kernels/unroll.h"

GPU_SOURCE_BEGIN

// The same filter as kernel_conv. Every output byte is 25 * centre - (sum of
// its 5x5 window), the window being the bytes 3 apart in the five rows around
// it; the channel a byte belongs to never matters. So a thread takes 16
// consecutive output bytes of a row (columns fixed for the thread, not pixels)
// and walks down fast_kernel_rows rows:
//
// - each input row costs one 32-byte span, read as 8 or 9 aligned 4-byte
//   words and shifted into place (a row's alignment depends on the row);
// - the next row's words are loaded before this row's sums and stores, so a
//   warp always has a row of loads in flight while it computes;
// - the five rows of the window stay in registers (a ring of five spans), and
//   the column sums run down the rows: add the new row, drop the one leaving;
// - the column sums hold two 16-bit lanes per register (even and odd bytes),
//   biased so that no lane ever borrows from its neighbour;
// - the 16 bytes go out as 4-byte stores at the output row's own alignment:
//   a thread also computes the 4 bytes after its own, so it can write the
//   word that starts in its range and ends in the next one's.
//
// Loops run over compile-time counts and are unrolled, so the ring and the
// sums stay in registers: no local memory.

namespace fast_kernel {

constexpr int span_words = fast_kernel_bytes / 4 + 4;  // 16 bytes out need 32 in
constexpr int raw_words = span_words + 1;              // 32 bytes at any alignment
constexpr int result_words = fast_kernel_bytes / 4 + 1;

// A lane bias above the largest column sum (5 * 255): lanes hold bias - sum,
// never negative. Five of them sum to 5 * bias >= 25 * 255, so a window's
// 25 * centre - sum comes out as a lane of 25 * centre + 5 * bias - sum,
// never negative either and below 2^16.
constexpr unsigned column_bias = 0x0600u;
constexpr unsigned result_bias = 5 * column_bias;  // 0x1E00: its low byte is 0

__device__ __forceinline__ unsigned even_bytes(unsigned word) { return word & 0x00FF00FFu; }
__device__ __forceinline__ unsigned odd_bytes(unsigned word) { return (word >> 8) & 0x00FF00FFu; }

// The 4 bytes starting `shift_bytes` (0..3) into the 8 bytes low, high.
__device__ __forceinline__ unsigned funnel(unsigned low, unsigned high, unsigned shift_bytes) {
    const unsigned long long both = (static_cast<unsigned long long>(high) << 32) | low;
    return static_cast<unsigned>(both >> (8 * shift_bytes));
}

// The high lane of `low` and the low lane of `high`.
__device__ __forceinline__ unsigned middle_lanes(unsigned low, unsigned high) {
    return (low >> 16) | (high << 16);
}

// The low byte of a result lane, clamped to 0..255.
__device__ __forceinline__ unsigned clamped_byte(unsigned lane) {
    const unsigned low = lane < result_bias ? result_bias : lane;
    return (low > result_bias + 255 ? result_bias + 255 : low) & 0xFFu;
}

// Bytes [0, count) (count 1..3) of the 4 bytes at `at`, the rest 0.
__device__ __forceinline__ unsigned partial_word(const unsigned char* at, int count) {
    unsigned word = 0;
    LAPLACE_UNROLL
    for (int b = 0; b < 3; ++b) {
        if (b < count) word |= static_cast<unsigned>(__ldg(at + b)) << (8 * b);
    }
    return word;
}

// The aligned words that hold the span of an input row that starts at `first`
// and holds `bytes` (1..32) bytes, `row_left` (>= bytes) bytes before its
// row ends; returns how far into the first word the span starts. Words past
// the span read as 0; the bytes of its last word past the span are the row's
// next ones, unused. A word that would reach past the row's end is read byte
// by byte up to it: after the last row a kernel reads come the next stripe's
// rows, not uploaded yet, or the end of the frame, and no copy wrote them.
__device__ __forceinline__ unsigned load_row(const unsigned char* first, int bytes, int row_left,
                                             unsigned (&raw)[raw_words]) {
    const unsigned shift = static_cast<unsigned>(reinterpret_cast<size_t>(first) & 3u);
    const unsigned* aligned = reinterpret_cast<const unsigned*>(first - shift);
    const int words = (static_cast<int>(shift) + bytes + 3) / 4;
    const int in_row = (static_cast<int>(shift) + row_left) / 4;
    const int whole = words < in_row ? words : in_row;
    LAPLACE_UNROLL
    for (int k = 0; k < raw_words; ++k) raw[k] = k < whole ? __ldg(aligned + k) : 0u;
    if (whole < words) {  // only where the span meets an unaligned row end
        const unsigned part = partial_word(reinterpret_cast<const unsigned char*>(aligned + whole),
                                           static_cast<int>(shift) + row_left - 4 * whole);
        LAPLACE_UNROLL
        for (int k = 0; k < raw_words; ++k) raw[k] = k == whole ? part : raw[k];
    }
    return shift;
}

// Output bytes [from, end) of a result word, one at a time: at the image's
// left and right edge, where a whole word would overwrite the border.
__device__ __forceinline__ void store_bytes(unsigned char* word_start, unsigned word, int from,
                                            int end) {
    LAPLACE_UNROLL
    for (int b = 0; b < 4; ++b) {
        if (b >= from && b < end) word_start[b] = static_cast<unsigned char>(word >> (8 * b));
    }
}

}  // namespace fast_kernel

// Offsets are 32-bit int, as in kernel_conv. Thread x of the grid owns
// output bytes [16x, 16x + 16) of the image row, thread y the rows
// [fast_kernel_rows * y, ... + fast_kernel_rows). The arguments are those of
// kernel_conv. The launch bounds hold a thread to 128 registers, so that
// fast_kernel_blocks_per_sm blocks (16 warps) stay resident on every SM.
__global__ void __launch_bounds__(fast_kernel_block_x* fast_kernel_block_y,
                                  fast_kernel_blocks_per_sm)
    kernel_conv_fast(unsigned char* __restrict__ in_frame, unsigned char* __restrict__ out_frame,
                     int padded_width, int width, int height) {
    using namespace fast_kernel;
    const int column = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x) * fast_kernel_bytes;
    const int first_row =
        static_cast<int>(blockIdx.y * blockDim.y + threadIdx.y) * fast_kernel_rows;
    const int image_bytes = 3 * width;
    if (column >= image_bytes || first_row >= height) return;
    const int rows = height - first_row < fast_kernel_rows ? height - first_row : fast_kernel_rows;
    const int stride = 3 * padded_width;
    // Output column c of the image row is byte c + 6 of the padded row; its
    // window starts at byte c of the row two above. The span starts there.
    const int row_left = stride - column;
    const int span_bytes = row_left < 4 * span_words ? row_left : 4 * span_words;
    const int last_byte = image_bytes - column;  // own bytes [0, last_byte) are in the image

    unsigned ring[5][span_words];
    unsigned sums_even[span_words];  // column_bias - column sum, even bytes of each word
    unsigned sums_odd[span_words];
    LAPLACE_UNROLL
    for (int k = 0; k < span_words; ++k) sums_even[k] = sums_odd[k] = column_bias * 0x00010001u;

    const unsigned char* next_row = in_frame + (first_row * stride + column);
    // Output row first_row + i - 4 of the image is padded row first_row + i - 2.
    unsigned char* own = out_frame + ((first_row + 1) * stride + column + 6);
    unsigned next[raw_words];
    unsigned next_shift = load_row(next_row, span_bytes, row_left, next);
    LAPLACE_UNROLL
    for (int i = 0; i < fast_kernel_rows + 4; ++i) {
        if (i >= rows + 4) break;
        unsigned raw[raw_words];
        LAPLACE_UNROLL
        for (int k = 0; k < raw_words; ++k) raw[k] = next[k];
        const unsigned shift = next_shift;
        // The next row's loads go out now, before this row's arithmetic and
        // stores: they are in flight while the warp computes.
        next_row += stride;
        if (i + 1 < rows + 4) next_shift = load_row(next_row, span_bytes, row_left, next);
        unsigned(&entering)[span_words] = ring[i % 5];
        unsigned leaving[span_words];
        LAPLACE_UNROLL
        for (int k = 0; k < span_words; ++k) {
            leaving[k] = i >= 5 ? entering[k] : 0u;
            entering[k] = funnel(raw[k], raw[k + 1], shift);
        }
        LAPLACE_UNROLL
        for (int k = 0; k < span_words; ++k) {
            sums_even[k] += even_bytes(leaving[k]) - even_bytes(entering[k]);
            sums_odd[k] += odd_bytes(leaving[k]) - odd_bytes(entering[k]);
        }
        if (i < 4) continue;

        // Window sums of output bytes 4q..4q+3, pairs (0, 2) and (1, 3).
        const unsigned(&centre)[span_words] = ring[(i - 2) % 5];
        unsigned result[result_words];
        LAPLACE_UNROLL
        for (int q = 0; q < result_words; ++q) {
            const unsigned even = sums_even[q] + middle_lanes(sums_odd[q], sums_odd[q + 1]) +
                                  middle_lanes(sums_even[q + 1], sums_even[q + 2]) +
                                  sums_odd[q + 2] + sums_even[q + 3];
            const unsigned odd = sums_odd[q] + sums_even[q + 1] +
                                 middle_lanes(sums_odd[q + 1], sums_odd[q + 2]) +
                                 middle_lanes(sums_even[q + 2], sums_even[q + 3]) + sums_odd[q + 3];
            const unsigned middle = funnel(centre[q + 1], centre[q + 2], 2);
            const unsigned lanes_even = 25u * even_bytes(middle) + even;
            const unsigned lanes_odd = 25u * odd_bytes(middle) + odd;
            result[q] = clamped_byte(lanes_even & 0xFFFFu) |
                        clamped_byte(lanes_odd & 0xFFFFu) << 8 |
                        clamped_byte(lanes_even >> 16) << 16 | clamped_byte(lanes_odd >> 16) << 24;
        }

        // Whole words from the first aligned byte of the thread's range on;
        // the bytes before it belong to the left neighbour's last word, but
        // at the left edge to nobody's.
        own += stride;
        const int lead = static_cast<int>((4u - (reinterpret_cast<size_t>(own) & 3u)) & 3u);
        if (column == 0) store_bytes(own, result[0], 0, lead < last_byte ? lead : last_byte);
        LAPLACE_UNROLL
        for (int m = 0; m < fast_kernel_bytes / 4; ++m) {
            const int start = lead + 4 * m;
            const unsigned word = funnel(result[m], result[m + 1], static_cast<unsigned>(lead));
            if (start + 4 <= last_byte) {
                *reinterpret_cast<unsigned*>(own + start) = word;
            } else if (start < last_byte) {
                store_bytes(own + start, word, 0, last_byte - start);
            }
        }
    }
}

// Blocks of fast_kernel_block_x by fast_kernel_block_y threads, a warp
// along a row. Four rows a thread keep the grid to many short blocks, so
// that the last wave is short even where it is nearly empty (a 1080p frame
// is 816 blocks: 3.0 waves of an RTX 3080's 272 slots, 1.6 of an RTX 4090's).
// Longer strips would load fewer rows twice, but ptxas spills them under the
// 128-register cap.
inline dim3 kernel_conv_fast_grid(int width, int rows) {
    const unsigned bytes_x = fast_kernel_bytes * fast_kernel_block_x;
    const unsigned rows_y = fast_kernel_rows * fast_kernel_block_y;
    return dim3((3 * static_cast<unsigned>(width) + bytes_x - 1) / bytes_x,
                (static_cast<unsigned>(rows) + rows_y - 1) / rows_y, 1);
}

GPU_SOURCE_END
