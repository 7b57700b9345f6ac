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
};

// A CUDA version number (1000 x major + 10 x minor) as "13.0".
std::string cuda_version_text(int version);

// "compute capability 8.9, 24.0 GiB, PCI 0000:01:00.0": the facts that tell
// one GPU from another, as the notice and the report print them.
std::string device_facts(const device_info& device);
