/*
 * Formats CUDA version numbers and a device's identifying facts for the notices and the report.
 */
#include "common/device_info.h"

#include <cstdio>

std::string cuda_version_text(int version) {
    // 12040 gives 12040/1000 = 12 and 12040%1000/10 = 4, so "12.4"; the last digit is dropped.
    return std::to_string(version / 1000) + "." + std::to_string(version % 1000 / 10);
}

std::string device_facts(const device_info& device) {
    char memory[32];
    std::snprintf(memory, sizeof memory, "%.1f GiB",
                  static_cast<double>(device.memory_bytes) / (1024.0 * 1024.0 * 1024.0));
    return "compute capability " + std::to_string(device.major) + "." +
           std::to_string(device.minor) + ", " + memory + ", PCI " + device.pci_bus_id +
           (device.mig ? ", a MIG instance" : "");
}
