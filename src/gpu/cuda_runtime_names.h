#pragma once

// What the GPU sources (conv_cuda.inc, conv_cuda_streamed.inc,
// device_probe.inc, filter_tables.inc) take from around them, for either of
// their two builds from the same text:
//
//   nvcc         the real CUDA runtime, NVML through the library loader, and
//                the text naming the code nvcc put in the module; the
//                sources sit in the global namespace, so the module registers
//                kernel_conv, filter_laplace and filter_laplace_f by name
//   host stand-in  the stand-in's runtime, NVML and module (src/standin);
//                the sources sit in namespace cuda_standin, so both builds
//                link into one binary
//
// Each source includes this header and wraps its definitions in
// GPU_SOURCE_BEGIN / GPU_SOURCE_END.
#if defined(__CUDACC__)
#include <cuda_runtime.h>

#include <string>

#include "gpu/nvml_library.h"

// The code nvcc put in the module, as configured.
inline std::string module_architectures() { return LAPLACE_BENCH_CUDA_MODULE; }

#define GPU_SOURCE_BEGIN
#define GPU_SOURCE_END
#else
#include "standin/cuda_runtime_standin.h"

#define GPU_SOURCE_BEGIN namespace cuda_standin {
#define GPU_SOURCE_END }
#endif
