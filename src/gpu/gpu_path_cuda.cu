// The GPU side built by nvcc against the real CUDA runtime. The kernel and
// its tables stay in the global namespace, so the module registers them as
// kernel_conv, filter_laplace and filter_laplace_f.
#include <cuda_runtime.h>

#include "gpu/gpu_backend.h"

// The tables, the kernels that read them, the host code that launches them,
// the probe that finds the device they run on.
// clang-format off
#include "gpu/filter_tables.inc"
#include "gpu/kernels/kernel_conv.h"
#include "gpu/kernels/kernel_conv_tiled.h"
#include "gpu/kernels/kernel_conv_fast.h"
#include "gpu/conv_cuda.inc"
#include "gpu/conv_cuda_streamed.inc"
#include "gpu/conv_cuda_mapped.inc"
#include "gpu/device_probe.inc"
// clang-format on

int cuda_runtime_version_built() { return CUDART_VERSION; }

int cuda_driver_version_found() {
    int version = 0;
    if (cudaDriverGetVersion(&version) != cudaSuccess) return 0;
    return version;
}
