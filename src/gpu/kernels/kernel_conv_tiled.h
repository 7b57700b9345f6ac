// kernel_conv_tiled, the rung between the design's kernel and the fast one:
// each block reads its tile from global memory once, with coalesced word
// loads, into shared memory, and every tap of the window comes from there.
#pragma once

#include "gpu/cuda_runtime_names.h"

#include <cstddef>

#include "gpu/filter_tables.inc"
#include "gpu/kernels/kernel_geometry.h"
#include "gpu/kernels/unroll.h"

GPU_SOURCE_BEGIN

// The tile is the input of tiled_block_x pixels by tiled_rows * tiled_block_y
// rows of output plus the 2-pixel halo: tiled_tile_rows padded rows of
// 3 * (tiled_block_x + 4) bytes each, kept as the aligned words that hold
// them (a row's alignment depends on the row), tiled_row_words to a row.
//
// Shared memory banks: the loads write slot `thread + j * tiled_threads`, so a
// warp writes 32 consecutive words, one per bank. A warp is one threadIdx.y:
// its 32 threads read bytes 3 apart in the same tile row, 96 bytes in 24 or 25
// consecutive words, each in its own bank; threads that read the same word get
// it in one broadcast. Neither phase has a bank conflict, so rows need no
// padding.
//
// The arguments are those of kernel_conv; the launch gives tiled_shared_bytes
// of dynamic shared memory.
__global__ void __launch_bounds__(tiled_threads, tiled_blocks_per_sm)
    kernel_conv_tiled(unsigned char* __restrict__ in_frame, unsigned char* __restrict__ out_frame,
                      int padded_width, int width, int height) {
    extern __shared__ unsigned block_shared_words[];
    const int stride = 3 * padded_width;
    const int tile_x = static_cast<int>(blockIdx.x) * tiled_block_x;  // first image column
    const int tile_y = static_cast<int>(blockIdx.y) * tiled_rows * tiled_block_y;
    const int thread = static_cast<int>(threadIdx.y * tiled_block_x + threadIdx.x);
    // Padded rows [tile_y, tile_y + tile_rows) hold the tile, from byte
    // 3 * tile_x on; each needs row_bytes of them and has row_left before it ends.
    const int tile_rows =
        height + 4 - tile_y < tiled_tile_rows ? height + 4 - tile_y : tiled_tile_rows;
    const int row_left = stride - 3 * tile_x;
    const int row_bytes = row_left < 3 * (tiled_block_x + 4) ? row_left : 3 * (tiled_block_x + 4);

    // Every word of the tile once: consecutive threads take consecutive words
    // of a row, so a warp's loads fall in one or two rows' spans. A word that
    // would reach past the row's end is read byte by byte up to it: after the
    // last row a kernel reads come the next stripe's rows, not uploaded yet,
    // or the end of the frame.
    LAPLACE_UNROLL
    for (int j = 0; j < tiled_loads_per_thread; ++j) {
        const int slot = thread + j * tiled_threads;
        const int r = slot / tiled_row_words;
        const int w = slot % tiled_row_words;
        if (r >= tile_rows) continue;
        const unsigned char* first = in_frame + ((tile_y + r) * stride + 3 * tile_x);
        const int shift = static_cast<int>(reinterpret_cast<size_t>(first) & 3u);
        const unsigned* aligned = reinterpret_cast<const unsigned*>(first - shift) + w;
        if (4 * w >= shift + row_bytes) continue;
        const int in_row = shift + row_left - 4 * w;
        unsigned word = 0;
        if (in_row >= 4) {
            word = __ldg(aligned);
        } else {
            const unsigned char* bytes = reinterpret_cast<const unsigned char*>(aligned);
            LAPLACE_UNROLL
            for (int b = 0; b < 3; ++b) {
                if (b < in_row) word |= static_cast<unsigned>(__ldg(bytes + b)) << (8 * b);
            }
        }
        block_shared_words[slot] = word;
    }
    // Every thread's window holds words that other threads loaded.
    __syncthreads();

    const int x = tile_x + static_cast<int>(threadIdx.x);
    const int first_out =
        tiled_rows * static_cast<int>(threadIdx.y);  // tile row of its first output
    if (x >= width) return;
    const unsigned char* tile = reinterpret_cast<const unsigned char*>(block_shared_words);
    LAPLACE_UNROLL
    for (int j = 0; j < tiled_rows; ++j) {
        const int y = tile_y + first_out + j;
        if (y >= height) return;
        int sum[3] = {0, 0, 0};
        LAPLACE_UNROLL
        for (int r = 0; r < 5; ++r) {
            const int row = first_out + j + r;
            const int shift = static_cast<int>(
                reinterpret_cast<size_t>(in_frame + ((tile_y + row) * stride + 3 * tile_x)) & 3u);
            const unsigned char* window =
                tile + (4 * tiled_row_words * row + shift + 3 * threadIdx.x);
            LAPLACE_UNROLL
            for (int k = 0; k < 5; ++k) {
                LAPLACE_UNROLL
                for (int c = 0; c < 3; ++c) sum[c] += filter_laplace[5 * r + k] * window[3 * k + c];
            }
        }
        unsigned char* pixel = out_frame + ((y + 2) * stride + 3 * (x + 2));
        LAPLACE_UNROLL
        for (int c = 0; c < 3; ++c) {
            pixel[c] = static_cast<unsigned char>(sum[c] > 255 ? 255 : (sum[c] < 0 ? 0 : sum[c]));
        }
    }
}

// Blocks of tiled_block_x by tiled_block_y threads over tiles of
// tiled_block_x pixels by tiled_rows * tiled_block_y rows.
inline dim3 kernel_conv_tiled_grid(int width, int rows) {
    const unsigned tile_rows = tiled_rows * tiled_block_y;
    return dim3((static_cast<unsigned>(width) + tiled_block_x - 1) / tiled_block_x,
                (static_cast<unsigned>(rows) + tile_rows - 1) / tile_rows, 1);
}

GPU_SOURCE_END
