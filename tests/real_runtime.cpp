/*
 * Asks the linked CUDA runtime for an error code's name and text, and lists each constant named by
 * LAPLACE_RUNTIME_CONSTANTS as its runtime value, in that list's order.
 */
#include "real_runtime.h"

#include <cuda_runtime_api.h>

#include "runtime_constant_names.h"

const char* real_cuda_error_name(int code) {
    return cudaGetErrorName(static_cast<cudaError_t>(code));
}

const char* real_cuda_error_string(int code) {
    return cudaGetErrorString(static_cast<cudaError_t>(code));
}

std::vector<long long> real_cuda_constants() {
#define LAPLACE_REAL_VALUE(name) static_cast<long long>(name),
    return {LAPLACE_RUNTIME_CONSTANTS(LAPLACE_REAL_VALUE)};
#undef LAPLACE_REAL_VALUE
}
