#pragma once

// The part of NVML (NVIDIA's management library, libnvidia-ml.so.1) this
// program reads, declared here with NVML's own names, values and signatures
// (NVML API version 10 and later), so that no NVML header is needed to build
// and no link-time dependency arises: the library is loaded at run time, and
// a machine without it simply has no such facts. The GPU backend fills the
// table from the library; the host stand-in fills it from its simulated
// machine.

using nvmlReturn_t = int;
constexpr nvmlReturn_t NVML_SUCCESS = 0;
constexpr nvmlReturn_t NVML_ERROR_UNINITIALIZED = 1;
constexpr nvmlReturn_t NVML_ERROR_INVALID_ARGUMENT = 2;
constexpr nvmlReturn_t NVML_ERROR_NOT_SUPPORTED = 3;
constexpr nvmlReturn_t NVML_ERROR_NOT_FOUND = 6;
constexpr nvmlReturn_t NVML_ERROR_DRIVER_NOT_LOADED = 9;

using nvmlDevice_t = struct nvmlDevice_st*;

using nvmlClockType_t = int;
constexpr nvmlClockType_t NVML_CLOCK_SM = 1;
constexpr nvmlClockType_t NVML_CLOCK_MEM = 2;

using nvmlPstates_t = int;  // 0 (P0, the fastest) to 15; 32 unknown
constexpr nvmlPstates_t NVML_PSTATE_UNKNOWN = 32;

constexpr unsigned NVML_DEVICE_MIG_ENABLE = 1;
constexpr unsigned NVML_SYSTEM_DRIVER_VERSION_BUFFER_SIZE = 80;

// Bits of the clock event (formerly throttle) reasons.
constexpr unsigned long long nvmlClocksEventReasonGpuIdle = 0x1;
constexpr unsigned long long nvmlClocksEventReasonApplicationsClocksSetting = 0x2;
constexpr unsigned long long nvmlClocksEventReasonSwPowerCap = 0x4;
constexpr unsigned long long nvmlClocksThrottleReasonHwSlowdown = 0x8;
constexpr unsigned long long nvmlClocksEventReasonSyncBoost = 0x10;
constexpr unsigned long long nvmlClocksEventReasonSwThermalSlowdown = 0x20;
constexpr unsigned long long nvmlClocksThrottleReasonHwThermalSlowdown = 0x40;
constexpr unsigned long long nvmlClocksThrottleReasonHwPowerBrakeSlowdown = 0x80;
constexpr unsigned long long nvmlClocksEventReasonDisplayClockSetting = 0x100;

// One entry point per NVML function used, under its exported name.
struct nvml_api {
    nvmlReturn_t (*nvmlInit_v2)();
    nvmlReturn_t (*nvmlShutdown)();
    nvmlReturn_t (*nvmlSystemGetDriverVersion)(char* version, unsigned length);
    nvmlReturn_t (*nvmlDeviceGetCount_v2)(unsigned* count);
    nvmlReturn_t (*nvmlDeviceGetHandleByIndex_v2)(unsigned index, nvmlDevice_t* device);
    nvmlReturn_t (*nvmlDeviceGetHandleByPciBusId_v2)(const char* pci_bus_id, nvmlDevice_t* device);
    nvmlReturn_t (*nvmlDeviceGetMigMode)(nvmlDevice_t device, unsigned* current, unsigned* pending);
    nvmlReturn_t (*nvmlDeviceGetCurrPcieLinkGeneration)(nvmlDevice_t device, unsigned* generation);
    nvmlReturn_t (*nvmlDeviceGetMaxPcieLinkGeneration)(nvmlDevice_t device, unsigned* generation);
    nvmlReturn_t (*nvmlDeviceGetCurrPcieLinkWidth)(nvmlDevice_t device, unsigned* width);
    nvmlReturn_t (*nvmlDeviceGetMaxPcieLinkWidth)(nvmlDevice_t device, unsigned* width);
    nvmlReturn_t (*nvmlDeviceGetClockInfo)(nvmlDevice_t device, nvmlClockType_t type,
                                           unsigned* mhz);
    nvmlReturn_t (*nvmlDeviceGetMaxClockInfo)(nvmlDevice_t device, nvmlClockType_t type,
                                              unsigned* mhz);
    nvmlReturn_t (*nvmlDeviceGetPerformanceState)(nvmlDevice_t device, nvmlPstates_t* state);
    // nvmlDeviceGetCurrentClocksEventReasons, or on drivers before it (R535)
    // nvmlDeviceGetCurrentClocksThrottleReasons, which has the same signature.
    nvmlReturn_t (*clock_event_reasons)(nvmlDevice_t device, unsigned long long* reasons);
};
