// The GPU side built by nvcc against the real CUDA runtime. The kernel and
// its tables stay in the global namespace, so the module registers them as
// kernel_conv, filter_laplace and filter_laplace_f.
#include <cuda_runtime.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/diagnostics.h"
#include "gpu/gpu_backend.h"
#include "gpu/gpu_path.h"
#include "gpu/nvml_library.h"
#include "gpu/nvml_readings.h"

// The code nvcc put in the module, as configured.
static std::string module_architectures() { return LAPLACE_BENCH_CUDA_MODULE; }

// In this order: the tables, the kernel that reads them, the host code that
// launches it, the probe that finds the device it runs on.
// clang-format off
#include "gpu/filter_tables.inc"
#include "gpu/kernel_conv.inc"
#include "gpu/kernel_conv_fast.inc"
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
