// The GPU side built by the host compiler against the host stand-in for the
// CUDA runtime: the same sources as the device build, each in namespace
// cuda_standin (gpu/cuda_runtime_names.h), so both copies link into one
// binary. The kernels are pasted inside the namespace here.
#include "gpu/gpu_path.h"
#include "standin/cuda_runtime_standin.h"

// clang-format off
#include "gpu/filter_tables.inc"
namespace cuda_standin {
#include "gpu/kernel_conv.inc"
#include "gpu/kernel_conv_fast.inc"
}  // namespace cuda_standin
#include "gpu/conv_cuda.inc"
#include "gpu/conv_cuda_streamed.inc"
#include "gpu/device_probe.inc"
// clang-format on
