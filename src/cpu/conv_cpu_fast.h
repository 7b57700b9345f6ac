#pragma once

// The program's 5x5 Laplacian of a padded frame (the layout conv_cpu takes),
// byte for byte conv_cpu's result with fill_laplacian's table, computed the
// fast way: each byte is clamp(25*p - S), p the centre and S the sum of its
// 5x5 window in the same channel, from integer column sums. Vectorised for the
// processor it runs on (AVX-512, AVX2 or SSE2 on x86-64, NEON on arm64; the
// environment variable LAPLACE_BENCH_SIMD names another path the processor
// runs) and spread over the OpenMP threads in bands of rows. The output border
// is not written.
void conv_cpu_fast(int height, int width, int padded_width, const unsigned char* in_frame,
                   unsigned char* out_frame);

// The threads conv_cpu_fast spreads its rows over when called now.
int conv_cpu_fast_threads();

// The build of the filter conv_cpu_fast runs: "x86-64-v4 (AVX-512)",
// "x86-64-v3 (AVX2)", "baseline (SSE2)" or "armv8-a (NEON)".
const char* conv_cpu_fast_clone();

// The vector paths this build has, numbered from 0, widest first; the last
// runs on every processor of the architecture. Their names ("avx512", "avx2",
// "sse2"; "neon") are what LAPLACE_BENCH_SIMD takes, their builds what
// conv_cpu_fast_clone returns.
int conv_cpu_fast_path_count();
const char* conv_cpu_fast_path_name(int path);
const char* conv_cpu_fast_path_build(int path);
bool conv_cpu_fast_path_runs(int path);

// conv_cpu_fast on `path`, which the processor must run.
void conv_cpu_fast_on(int path, int height, int width, int padded_width,
                      const unsigned char* in_frame, unsigned char* out_frame);
