// kernel_conv, the design's kernel: one thread per pixel, 75 one-byte loads.
// The rung every other kernel is measured against: simple, and all its taps
// come from L1.
#pragma once

#include "gpu/cuda_runtime_names.h"

#include "gpu/filter_tables.inc"
#include "gpu/kernels/kernel_geometry.h"

GPU_SOURCE_BEGIN

// One thread per image pixel, all three channels. Frames are padded (border 2,
// three bytes per pixel, rows of 3*padded_width bytes), so the window never
// needs a bounds test. Integer arithmetic is exact for bytes and this table,
// so the result equals the CPU reference's single-precision one byte for byte.
// The grid may overhang the image; those threads return at once.
//
// The three sums are built side by side and stored only at the end: a byte
// store may alias the table as far as the compiler knows, so storing each
// channel as it was done made the host build reload all 25 coefficients per
// channel. Offsets are 32-bit int: the host refuses a frame whose last byte
// they could not reach (kernel_offsets_fit) before the pass starts. Global
// reads go through __ldg, which the stand-in checks against the bytes that
// copies and kernels wrote.
__global__ void kernel_conv(unsigned char* __restrict__ in_frame,
                            unsigned char* __restrict__ out_frame, int padded_width, int width,
                            int height) {
    const int x = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    const int y = static_cast<int>(blockIdx.y * blockDim.y + threadIdx.y);
    if (x >= width || y >= height) return;

    const int stride = 3 * padded_width;
    const unsigned char* window = in_frame + (y * stride + 3 * x);
    int sum[3] = {0, 0, 0};
    for (int r = 0; r < 5; ++r) {
        for (int k = 0; k < 5; ++k) {
            const unsigned char* source = window + (r * stride + 3 * k);
            for (int c = 0; c < 3; ++c) sum[c] += filter_laplace[5 * r + k] * __ldg(source + c);
        }
    }
    unsigned char* pixel = out_frame + ((y + 2) * stride + 3 * (x + 2));
    for (int c = 0; c < 3; ++c) {
        pixel[c] = static_cast<unsigned char>(sum[c] > 255 ? 255 : (sum[c] < 0 ? 0 : sum[c]));
    }
}

// The design's geometry: 16 x 16 blocks over every image pixel (rounded up,
// where the design truncates and leaves the last partial block unfiltered).
inline dim3 kernel_conv_grid(int width, int rows) {
    const unsigned w = static_cast<unsigned>(width);
    const unsigned h = static_cast<unsigned>(rows);
    return dim3((w + reference_block - 1) / reference_block,
                (h + reference_block - 1) / reference_block, 1);
}

GPU_SOURCE_END
