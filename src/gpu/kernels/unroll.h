// A loop over a compile-time count that must be unrolled, so that the arrays
// it indexes stay in registers: nvcc's pragma, or the host compiler's for the
// stand-in build.
#pragma once

#if defined(__CUDACC__)
#define LAPLACE_UNROLL _Pragma("unroll")
#else
#define LAPLACE_UNROLL _Pragma("GCC unroll 32")
#endif
