// The GPU side built by the host compiler against the host stand-in for the
// CUDA runtime: the same sources as the device build, each in namespace
// cuda_standin (gpu/cuda_runtime_names.h), so both copies link into one
// binary.
#include "gpu/gpu_path.h"
#include "standin/cuda_runtime_standin.h"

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
