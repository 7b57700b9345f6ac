#pragma once

#include "common/nvml_api.h"

// Loads NVML from the driver's libnvidia-ml.so.1 at run time and fills `api`
// with its entry points. False, with `api` untouched, when the library is
// not there (no driver, or a container given only the driver's compute
// libraries) or lacks a function used. Loaded once; the library then stays
// for the life of the process.
bool open_nvml(nvml_api* api);
