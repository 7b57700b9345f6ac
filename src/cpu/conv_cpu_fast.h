#pragma once

// The program's 5x5 Laplacian of a padded frame (the layout conv_cpu takes),
// byte for byte conv_cpu's result with fill_laplacian's table, computed the
// fast way: each byte is clamp(25*p - S), p the centre and S the sum of its
// 5x5 window in the same channel, from integer column sums. Vectorised for the
// processor it runs on (SSE2, AVX2 or AVX-512) and spread over the OpenMP
// threads in bands of rows. The output border is not written.
void conv_cpu_fast(int height, int width, int padded_width, const unsigned char* in_frame,
                   unsigned char* out_frame);

// The threads conv_cpu_fast spreads its rows over when called now.
int conv_cpu_fast_threads();

// The build of the filter the processor runs: "x86-64-v4 (AVX-512)",
// "x86-64-v3 (AVX2)" or "baseline (SSE2)".
const char* conv_cpu_fast_clone();
