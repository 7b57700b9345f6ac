// NVML as the simulated machine's driver would answer it: every GPU of the machine (NVML does not
// read CUDA_VISIBLE_DEVICES), nothing before nvmlInit_v2, and NVML_ERROR_NOT_SUPPORTED for every
// figure the machine leaves at 0, so a reader must cope with each one missing.
#include <cstdio>
#include <cstring>
#include <mutex>

#include "standin/state.h"

// The stand-in's device handles. The real library is loaded at run time and never linked, so
// this definition meets no other.
struct nvmlDevice_st {
    // Position of this handle in the handle array, which is also the device's index in the
    // machine's device list; device_of checks it against that list on every call.
    size_t index;
};

namespace cuda_standin {
namespace {

// Returned by driver_version when the caller's buffer cannot hold the release string plus its
// terminating NUL.
constexpr nvmlReturn_t nvml_insufficient_size = 7;  // NVML_ERROR_INSUFFICIENT_SIZE
// Handles exist only for the first 64 devices: handle_by_index refuses a higher index and
// handle_by_pci_bus_id never finds one, even though device_count reports them all.
constexpr size_t handle_count = 64;

// Guarded, with the machine it reads, by the stand-in's one lock.
struct nvml_state {
    // A count, not a flag: two inits and one shutdown leave 1, so NVML stays usable until every
    // init has its shutdown.
    int initialised = 0;  // nvmlInit_v2 calls not yet shut down
    // Fixed storage, so an nvmlDevice_t handed out stays the same pointer across shutdown and a
    // later init.
    nvmlDevice_st handles[handle_count];
    nvml_state() {
        for (size_t i = 0; i < handle_count; ++i) {
            handles[i].index = i;
        }
    }
};

nvml_state& nvml() {
    // Function-local static: built on first use, and its construction is thread-safe under C++11.
    static nvml_state state;
    return state;
}

// The device behind `handle` while NVML is initialised, or nullptr with *status saying why.
const standin_device* device_of(nvmlDevice_t handle, nvmlReturn_t* status) {
    // The caller must already hold the state mutex; every user in this file takes it first.
    const internal::standin_state& st = internal::state();
    *status = NVML_SUCCESS;
    // Initialisation is checked before the handle, so an uninitialised library reports
    // UNINITIALIZED even for a null handle.
    if (nvml().initialised == 0) {
        *status = NVML_ERROR_UNINITIALIZED;
    } else if (handle == nullptr || handle->index >= st.machine.devices.size()) {
        *status = NVML_ERROR_INVALID_ARGUMENT;
    }
    // The handle is dereferenced only on success, which guarantees it is non-null and in range.
    return *status == NVML_SUCCESS ? &st.machine.devices[handle->index] : nullptr;
}

// One figure of a device: NVML_ERROR_NOT_SUPPORTED when the machine leaves it
// at 0, unless 0 is one of its values (P0, no clock event reasons).
template <typename Field, typename Value>
nvmlReturn_t read_figure(nvmlDevice_t handle, Value* out, Field standin_device::*field,
                         bool zero_is_a_value = false) {
    std::lock_guard<std::mutex> lock(internal::state().mutex);
    nvmlReturn_t status = NVML_SUCCESS;
    const standin_device* device = device_of(handle, &status);
    if (device == nullptr) return status;
    if (out == nullptr) return NVML_ERROR_INVALID_ARGUMENT;
    // For example, an SM clock of 0 yields NOT_SUPPORTED, while performance state 0 (P0) is
    // returned as a real value.
    if (!zero_is_a_value && device->*field == 0) return NVML_ERROR_NOT_SUPPORTED;
    *out = static_cast<Value>(device->*field);
    return NVML_SUCCESS;
}

// PCIe figures: an integrated GPU has no link of its own.
nvmlReturn_t read_link(nvmlDevice_t handle, unsigned* out, unsigned standin_device::*field) {
    {
        // This scope releases the lock before read_figure runs, because read_figure takes the same
        // non-recursive std::mutex and would deadlock on it.
        std::lock_guard<std::mutex> lock(internal::state().mutex);
        nvmlReturn_t status = NVML_SUCCESS;
        const standin_device* device = device_of(handle, &status);
        // A failed lookup is ignored here; read_figure repeats it and returns its status.
        if (device != nullptr && device->integrated) return NVML_ERROR_NOT_SUPPORTED;
    }
    return read_figure(handle, out, field);
}

nvmlReturn_t init() {
    std::lock_guard<std::mutex> lock(internal::state().mutex);
    // When the machine is set to fail initialisation, the count is left untouched, so later calls
    // still report UNINITIALIZED.
    if (internal::state().machine.init_error != cudaSuccess) return NVML_ERROR_DRIVER_NOT_LOADED;
    ++nvml().initialised;
    return NVML_SUCCESS;
}

nvmlReturn_t shutdown() {
    std::lock_guard<std::mutex> lock(internal::state().mutex);
    // An unmatched shutdown fails and never drives the count below 0.
    if (nvml().initialised == 0) return NVML_ERROR_UNINITIALIZED;
    --nvml().initialised;
    return NVML_SUCCESS;
}

nvmlReturn_t driver_version(char* version, unsigned length) {
    std::lock_guard<std::mutex> lock(internal::state().mutex);
    if (nvml().initialised == 0) return NVML_ERROR_UNINITIALIZED;
    if (version == nullptr) return NVML_ERROR_INVALID_ARGUMENT;
    const std::string& release = internal::state().machine.driver_release;
    // The length must exceed the string size to leave room for the NUL: a 6-character release
    // needs at least 7.
    if (length <= release.size()) return nvml_insufficient_size;
    std::memcpy(version, release.c_str(), release.size() + 1);
    return NVML_SUCCESS;
}

nvmlReturn_t device_count(unsigned* count) {
    std::lock_guard<std::mutex> lock(internal::state().mutex);
    if (nvml().initialised == 0) return NVML_ERROR_UNINITIALIZED;
    if (count == nullptr) return NVML_ERROR_INVALID_ARGUMENT;
    *count = static_cast<unsigned>(internal::state().machine.devices.size());
    return NVML_SUCCESS;
}

nvmlReturn_t handle_by_index(unsigned index, nvmlDevice_t* device) {
    std::lock_guard<std::mutex> lock(internal::state().mutex);
    if (nvml().initialised == 0) return NVML_ERROR_UNINITIALIZED;
    if (device == nullptr || index >= internal::state().machine.devices.size() ||
        index >= handle_count) {
        return NVML_ERROR_INVALID_ARGUMENT;
    }
    *device = &nvml().handles[index];
    return NVML_SUCCESS;
}

// NVML takes "domain:bus:device.function" in hexadecimal, the domain in 4 or 8 digits.
nvmlReturn_t handle_by_pci_bus_id(const char* pci_bus_id, nvmlDevice_t* device) {
    std::lock_guard<std::mutex> lock(internal::state().mutex);
    if (nvml().initialised == 0) return NVML_ERROR_UNINITIALIZED;
    unsigned domain = 0;
    unsigned bus = 0;
    unsigned slot = 0;
    unsigned function = 0;
    // %x accepts any number of hex digits and ignores trailing text. For example, "0000:65:00.0"
    // gives domain 0, bus 0x65, slot 0 and function 0.
    if (pci_bus_id == nullptr || device == nullptr ||
        std::sscanf(pci_bus_id, "%x:%x:%x.%x", &domain, &bus, &slot, &function) != 4) {
        return NVML_ERROR_INVALID_ARGUMENT;
    }
    const std::vector<standin_device>& devices = internal::state().machine.devices;
    for (size_t i = 0; i < devices.size() && i < handle_count; ++i) {
        if (static_cast<unsigned>(devices[i].pci_domain) == domain &&
            static_cast<unsigned>(devices[i].pci_bus) == bus &&
            static_cast<unsigned>(devices[i].pci_device) == slot && function == 0) {
            *device = &nvml().handles[i];
            return NVML_SUCCESS;
        }
    }
    return NVML_ERROR_NOT_FOUND;
}

// A GPU not in MIG mode answers as one without MIG: not supported.
nvmlReturn_t mig_mode(nvmlDevice_t handle, unsigned* current, unsigned* pending) {
    std::lock_guard<std::mutex> lock(internal::state().mutex);
    nvmlReturn_t status = NVML_SUCCESS;
    const standin_device* device = device_of(handle, &status);
    if (device == nullptr) return status;
    if (current == nullptr || pending == nullptr) return NVML_ERROR_INVALID_ARGUMENT;
    // Any device that has MIG reports it as both currently and pendingly enabled.
    if (!device->mig) return NVML_ERROR_NOT_SUPPORTED;
    *current = NVML_DEVICE_MIG_ENABLE;
    *pending = NVML_DEVICE_MIG_ENABLE;
    return NVML_SUCCESS;
}

nvmlReturn_t clock(nvmlDevice_t handle, nvmlClockType_t type, unsigned* mhz, bool max) {
    if (type == NVML_CLOCK_SM) {
        return read_figure(handle, mhz,
                           max ? &standin_device::sm_clock_max_mhz : &standin_device::sm_clock_mhz);
    }
    if (type == NVML_CLOCK_MEM) {
        return read_figure(
            handle, mhz,
            max ? &standin_device::memory_clock_max_mhz : &standin_device::memory_clock_mhz);
    }
    // Only SM and memory clocks are modelled; any other clock type is refused.
    return NVML_ERROR_INVALID_ARGUMENT;
}

nvmlReturn_t performance_state(nvmlDevice_t handle, nvmlPstates_t* state) {
    // 0 is a valid performance state, so it is never reported as unsupported.
    return read_figure(handle, state, &standin_device::performance_state, true);
}

nvmlReturn_t clock_event_reasons(nvmlDevice_t handle, unsigned long long* reasons) {
    // 0 means no clock event reasons are active, so it is returned rather than treated as
    // unsupported.
    return read_figure(handle, reasons, &standin_device::clock_event_reasons, true);
}

}  // namespace

bool open_nvml(nvml_api* api) {
    {
        internal::standin_state& st = internal::state();
        std::lock_guard<std::mutex> lock(st.mutex);
        // Without a driver or with NVML turned off, api is left unfilled; the lock is released
        // before filling it, since no entry point runs during setup.
        if (st.machine.driver_version == 0 || !st.machine.nvml) return false;
    }
    api->nvmlInit_v2 = init;
    api->nvmlShutdown = shutdown;
    api->nvmlSystemGetDriverVersion = driver_version;
    api->nvmlDeviceGetCount_v2 = device_count;
    api->nvmlDeviceGetHandleByIndex_v2 = handle_by_index;
    api->nvmlDeviceGetHandleByPciBusId_v2 = handle_by_pci_bus_id;
    api->nvmlDeviceGetMigMode = mig_mode;
    // The lambdas capture nothing, so each converts to a plain function pointer for the table.
    api->nvmlDeviceGetCurrPcieLinkGeneration = [](nvmlDevice_t handle, unsigned* value) {
        return read_link(handle, value, &standin_device::pcie_generation);
    };
    api->nvmlDeviceGetMaxPcieLinkGeneration = [](nvmlDevice_t handle, unsigned* value) {
        return read_link(handle, value, &standin_device::pcie_generation_max);
    };
    api->nvmlDeviceGetCurrPcieLinkWidth = [](nvmlDevice_t handle, unsigned* value) {
        return read_link(handle, value, &standin_device::pcie_width);
    };
    api->nvmlDeviceGetMaxPcieLinkWidth = [](nvmlDevice_t handle, unsigned* value) {
        return read_link(handle, value, &standin_device::pcie_width_max);
    };
    api->nvmlDeviceGetClockInfo = [](nvmlDevice_t handle, nvmlClockType_t type, unsigned* mhz) {
        return clock(handle, type, mhz, false);
    };
    api->nvmlDeviceGetMaxClockInfo = [](nvmlDevice_t handle, nvmlClockType_t type, unsigned* mhz) {
        return clock(handle, type, mhz, true);
    };
    api->nvmlDeviceGetPerformanceState = performance_state;
    api->clock_event_reasons = clock_event_reasons;
    return true;
}

}  // namespace cuda_standin
