#pragma once

#include <optional>

// The PCIe link and the clocks of a device at one moment, as NVML reads
// them; a figure NVML cannot give (not supported, as on an integrated GPU) is
// empty.
struct link_and_clocks {
    std::optional<unsigned> pcie_generation;
    std::optional<unsigned> pcie_generation_max;
    std::optional<unsigned> pcie_width;  // lanes
    std::optional<unsigned> pcie_width_max;
    std::optional<unsigned> sm_clock_mhz;
    std::optional<unsigned> sm_clock_max_mhz;
    std::optional<unsigned> memory_clock_mhz;
    std::optional<unsigned> memory_clock_max_mhz;
    std::optional<int> performance_state;  // 0 for P0, the fastest, to 15
    // NVML's clock event reasons: a bit for each thing holding the clocks
    // down, idleness included.
    std::optional<unsigned long long> clock_event_reasons;
};
