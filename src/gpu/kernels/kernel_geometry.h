// The shapes the GPU kernels work in, as plain numbers: the kernels and their
// launchers use them, and so does the test that reads the kernels' machine
// code to count what each thread loads and stores.
#pragma once

// kernel_conv: one thread per pixel, in the design's 16 x 16 blocks.
constexpr int reference_block = 16;

// kernel_conv_fast: a thread filters fast_kernel_bytes consecutive output
// bytes of a row in each of fast_kernel_rows rows, in blocks one warp wide.
// fast_kernel_blocks_per_sm blocks of fast_kernel_block_x * fast_kernel_block_y threads keep 16
// warps resident on every SM from sm_75 on, which caps a thread at 128 registers.
constexpr int fast_kernel_bytes = 16;
constexpr int fast_kernel_block_x = 32;
constexpr int fast_kernel_block_y = 4;
constexpr int fast_kernel_blocks_per_sm = 4;
constexpr int fast_kernel_rows = 4;

// kernel_conv_tiled: a block of tiled_block_x * tiled_block_y threads filters
// a tile of tiled_block_x pixels by tiled_rows * tiled_block_y rows, each
// thread tiled_rows consecutive pixels of a column. The tile with its 2-pixel
// halo is tiled_tile_rows rows of tiled_row_words aligned 4-byte words: the
// words that cover 3 * (tiled_block_x + 4) bytes at any alignment.
constexpr int tiled_block_x = 32;
constexpr int tiled_block_y = 8;
constexpr int tiled_rows = 4;
constexpr int tiled_tile_rows = tiled_rows * tiled_block_y + 4;
constexpr int tiled_row_words = (3 * (tiled_block_x + 4) + 3) / 4 + 1;
constexpr int tiled_threads = tiled_block_x * tiled_block_y;
// Resident blocks per SM the launch bounds ask registers for: 24 warps.
constexpr int tiled_blocks_per_sm = 3;
// Global word loads per thread: every word of the tile, spread evenly.
constexpr int tiled_loads_per_thread =
    (tiled_tile_rows * tiled_row_words + tiled_threads - 1) / tiled_threads;
constexpr int tiled_shared_bytes = 4 * tiled_tile_rows * tiled_row_words;
static_assert(tiled_loads_per_thread <= tiled_rows,
              "at most one global load instruction per output pixel");
