#pragma once

#include <optional>
#include <string>

#include "common/link_and_clocks.h"
#include "common/nvml_api.h"

// What this program reads through NVML, each in a session of its own
// (nvmlInit_v2 to nvmlShutdown), so a caller needs no NVML state. A device is
// found by its PCI bus id as the CUDA runtime gives it ("0000:01:00.0"):
// NVML does not read CUDA_VISIBLE_DEVICES, so its indices are not CUDA's.

// The driver's own version, e.g. "550.54.15"; empty when NVML cannot say.
std::string nvml_driver_release(const nvml_api& nvml);

// Whether the GPU at `pci_bus_id` is in MIG mode: a CUDA device there is then
// one of its MIG instances, with a slice of its memory bandwidth.
bool nvml_mig_enabled(const nvml_api& nvml, const std::string& pci_bus_id);

// How many of the machine's GPUs are in MIG mode.
int nvml_gpus_in_mig_mode(const nvml_api& nvml);

// The link and clocks of the GPU at `pci_bus_id` now; empty when NVML cannot
// find it.
std::optional<link_and_clocks> nvml_link_and_clocks(const nvml_api& nvml,
                                                    const std::string& pci_bus_id);

// The reasons that mean the clocks were held below what the load asked for:
// power and thermal limits and hardware slowdown, not idleness or clocks a
// user chose.
constexpr unsigned long long clock_throttle_reasons =
    nvmlClocksEventReasonSwPowerCap | nvmlClocksThrottleReasonHwSlowdown |
    nvmlClocksEventReasonSwThermalSlowdown | nvmlClocksThrottleReasonHwThermalSlowdown |
    nvmlClocksThrottleReasonHwPowerBrakeSlowdown;

// The reasons set in `reasons`, in words: "idle, power cap"; "none" for none.
std::string clock_event_words(unsigned long long reasons);
