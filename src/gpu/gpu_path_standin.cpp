// The GPU side built by the host compiler against the host stand-in for the
// CUDA runtime: the same source as the device build, inside the stand-in's
// namespace so both copies link into one binary.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/diagnostics.h"
#include "gpu/gpu_path.h"
#include "gpu/nvml_readings.h"
#include "standin/cuda_runtime_standin.h"

namespace cuda_standin {
// clang-format off
#include "gpu/filter_tables.inc"
#include "gpu/kernel_conv.inc"
#include "gpu/kernel_conv_fast.inc"
#include "gpu/conv_cuda.inc"
#include "gpu/conv_cuda_streamed.inc"
#include "gpu/conv_cuda_mapped.inc"
#include "gpu/device_probe.inc"
// clang-format on
}  // namespace cuda_standin
