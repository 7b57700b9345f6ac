#pragma once

#include <cstddef>
#include <string>

// The device a GPU pass was timed on, as the notice, the report and the JSON
// name it.
struct device_info {
    bool standin = true;  // the host stand-in, not a CUDA device
    int index = -1;       // runtime ordinal, after CUDA_VISIBLE_DEVICES
    std::string name;
    int major = 0;  // compute capability
    int minor = 0;
    size_t memory_bytes = 0;
    std::string pci_bus_id;
    // Memory bus width x memory clock x 2 (double data rate), in GB/s; 0 when
    // unknown, as on the stand-in.
    double peak_bandwidth_gb_s = 0.0;
    size_t l2_cache_bytes = 0;
    bool integrated = false;  // shares the host's memory (as on Jetson): no PCIe link to it
    int copy_engines = 0;     // asyncEngineCount: 1 cannot overlap an upload with a download
    // Kernels can use page-locked host memory in place (cudaDevAttrCanMapHostMemory and host
    // registration both supported): the mapped GPU variant runs.
    bool can_map_host = false;
    // A MIG instance: the memory clock and bus width above are the whole GPU's.
    bool mig = false;
    // The driver: its own version from NVML (e.g. "550.54.15", empty when NVML
    // cannot say) and the CUDA version it supports.
    std::string driver_release;
    int driver_cuda_version = 0;
    // CUDA_LAUNCH_BLOCKING's value when it asks for blocking launches (set,
    // not "0"): every launch then waits for its kernel.
    std::string launch_blocking;
};

// A CUDA version number (1000 x major + 10 x minor) as "13.0".
std::string cuda_version_text(int version);

// "compute capability 8.9, 24.0 GiB, PCI 0000:01:00.0" (", a MIG instance"
// after it for one): the facts that tell one GPU from another, as the notice
// and the report print them.
std::string device_facts(const device_info& device);
