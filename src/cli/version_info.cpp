/*
 * Builds the --version text from the build-time program version, the CUDA runtime and driver
 * versions the GPU backend reports, and the DevIL library loaded at run time; a CUDA figure of 0
 * stands for absent.
 */
#include "cli/version_info.h"

#include <IL/il.h>

#include "common/device_info.h"
#include "gpu/gpu_backend.h"

const char* program_version() { return LAPLACE_BENCH_VERSION; }

std::string devil_version_text(int version) {
    // Integer division splits the digits: 178 gives 1, 178/10%10 = 7 and 8, so "1.7.8".
    return std::to_string(version / 100) + "." + std::to_string(version / 10 % 10) + "." +
           std::to_string(version % 10);
}

int devil_version_found() { return ilGetInteger(IL_VERSION_NUM); }

std::string version_text() {
    const int runtime = cuda_runtime_version_built();
    const int driver = cuda_driver_version_found();
    std::string text = std::string("laplace_bench ") + program_version() + "\n";
    text += "CUDA runtime (built with): ";
    text += runtime != 0 ? cuda_version_text(runtime) : "none, built without the CUDA toolkit";
    text += "\nCUDA driver (found): ";
    if (driver != 0) {
        text += cuda_version_text(driver);
        const std::string release = nvidia_driver_release_found();
        if (!release.empty()) text += ", NVIDIA driver " + release;
    } else {
        // With no driver, a nonzero runtime means the toolkit was present at build time but no
        // driver answers now.
        text += runtime != 0 ? "none, no NVIDIA driver is installed"
                             : "not asked, built without the CUDA toolkit";
    }
    text += "\nDevIL: " + devil_version_text(devil_version_found()) + "\n";
    return text;
}
