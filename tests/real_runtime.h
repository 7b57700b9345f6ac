#pragma once

// What the real CUDA runtime (linked statically) says, from a translation unit of its own: its
// header and the stand-in's define the same names. Error names and texts work without a driver.

#include <vector>

const char* real_cuda_error_name(int code);
const char* real_cuda_error_string(int code);

// The runtime's value of each constant in runtime_constant_names.h, in that order.
std::vector<long long> real_cuda_constants();
