// The simulated driver and devices, and the runtime calls that only read them: none of these
// needs a context.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "standin/state.h"

namespace cuda_standin {
namespace internal {
namespace {

// The devices CUDA enumerates, as indices into the machine's: a GPU in MIG mode once for each of
// its MIG instances, any other once.
std::vector<size_t> cuda_devices(const standin_machine& machine) {
    // Example: a MIG GPU with 3 instances followed by a plain GPU gives {0, 0, 0, 1}, so each CUDA
    // ordinal maps back to the machine device behind it.
    std::vector<size_t> devices;
    for (size_t i = 0; i < machine.devices.size(); ++i) {
        const standin_device& device = machine.devices[i];
        devices.insert(devices.end(), device.mig ? static_cast<size_t>(device.mig_instances) : 1,
                       i);
    }
    return devices;
}

// CUDA_VISIBLE_DEVICES as the runtime reads it: unset, every device; otherwise a comma list of
// indices that ends at the first entry that is not a device (not a number, out of range or
// repeated), so an empty value hides them all.
std::vector<size_t> visible_devices(const std::vector<size_t>& devices, bool honoured) {
    // Entries are ordinals into devices, the CUDA list, and are turned into machine indices only
    // at the end. With two CUDA devices, "1,0,5" keeps 1 and 0 and stops at 5, "0,,1" keeps only
    // 0, and "1,1" keeps only 1. When the machine does not honour the variable, the environment is
    // not read.
    const size_t device_count = devices.size();
    const char* value = honoured ? std::getenv("CUDA_VISIBLE_DEVICES") : nullptr;
    if (value == nullptr) {
        return devices;
    }
    std::vector<size_t> visible;
    const std::string list = value;
    size_t start = 0;
    while (start <= list.size()) {
        // A missing comma becomes the end of the string. A trailing comma leaves an empty last
        // entry, which stops the loop like any other bad entry.
        const size_t comma = std::min(list.find(',', start), list.size());
        const std::string entry = list.substr(start, comma - start);
        // Nine digits at most keeps stoul within range.
        if (entry.empty() || entry.size() > 9 ||
            entry.find_first_not_of("0123456789") != std::string::npos) {
            break;
        }
        const auto index = static_cast<size_t>(std::stoul(entry));
        bool repeated = false;
        for (size_t seen : visible) {
            repeated = repeated || seen == index;
        }
        if (index >= device_count || repeated) {
            break;
        }
        visible.push_back(index);
        // Past the last entry, start becomes size plus one, which ends the loop.
        start = comma + 1;
    }
    // Turns each CUDA ordinal into the machine device index it stands for.
    for (size_t& index : visible) {
        index = devices[index];
    }
    return visible;
}

// A PCI bus id as the runtime reads one: [domain:]bus:device[.function], each part hexadecimal
// (the domain up to 8 digits, as nvidia-smi prints it). False when malformed.
bool parse_bus_id(const char* text, unsigned long parts[4]) {
    // Example: "0000:01:00.0" gives {0, 1, 0, 0} and "0a:1f" gives {0, 10, 31, 0}. "1:2:3:4", an
    // empty field and a two-digit function are all refused. The dot is found first and only the
    // text before it is split at colons. text must not be null.
    std::vector<std::string> fields;
    std::string field;
    std::string function;
    const std::string id = text;
    const size_t dot = id.find('.');
    const std::string address = id.substr(0, dot);
    if (dot != std::string::npos) {
        function = id.substr(dot + 1);
        if (function.size() != 1 || std::isxdigit(static_cast<unsigned char>(function[0])) == 0) {
            return false;
        }
    }
    size_t start = 0;
    while (true) {
        const size_t colon = address.find(':', start);
        // With no colon left the rest of the address is taken, so fields gets at least one entry
        // on every pass.
        fields.push_back(address.substr(start, colon == std::string::npos ? colon : colon - start));
        if (colon == std::string::npos) {
            break;
        }
        start = colon + 1;
    }
    // Two fields mean the domain was left out; it is taken as 0.
    if (fields.size() == 2) {
        fields.insert(fields.begin(), "0");
    }
    const size_t widths[3] = {8, 2, 2};
    if (fields.size() != 3) {
        return false;
    }
    for (size_t i = 0; i < 3; ++i) {
        if (fields[i].empty() || fields[i].size() > widths[i] ||
            fields[i].find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
            return false;
        }
        parts[i] = std::stoul(fields[i], nullptr, 16);
    }
    // The function digit was checked above, so this conversion cannot fail.
    parts[3] = function.empty() ? 0 : std::stoul(function, nullptr, 16);
    return true;
}

}  // namespace

// set_machine calls this with st.mutex held. Every existing context is torn down before the
// machine is replaced. Then one fresh context is made for each visible device, the current device
// goes back to 0 and the last error is cleared.
void install_machine(standin_state& st, const standin_machine& machine) {
    // Unmapping only fails on a bad range, which the stand-in never passes; the state is
    // dropped either way.
    for (device_context& context : st.contexts) {
        (void)destroy_context(context);
    }
    st.machine = machine;
    st.visible = visible_devices(cuda_devices(machine), machine.honours_visible_devices);
    // Each context built on its own: copies of one would share its Work, and so its faults.
    st.contexts = std::vector<device_context>(st.visible.size());
    current_device() = 0;
    last_error() = cudaSuccess;
}

// ordinal is a CUDA ordinal, an index into visible, and is not range-checked here. Callers pass
// one that enter_device or a loop over visible has already bounded.
const standin_device& device_of(const standin_state& st, int ordinal) {
    return st.machine.devices[st.visible[static_cast<size_t>(ordinal)]];
}

cudaError_t driver_status(const standin_state& st) {
    // The runtime refuses a driver older than itself just as a missing one.
    if (st.machine.driver_version < standin_runtime_version) {
        return cudaErrorInsufficientDriver;
    }
    // With a new enough driver, the machine's init_error is returned as it stands.
    return st.machine.init_error;
}

// The checks run in order: a driver problem wins over an empty device list, which wins over a bad
// ordinal. So ordinal -1 on a machine with no visible device gives cudaErrorNoDevice.
cudaError_t device_status(const standin_state& st, int ordinal) {
    if (const cudaError_t status = driver_status(st)) {
        return status;
    }
    if (st.visible.empty()) {
        return cudaErrorNoDevice;
    }
    if (ordinal < 0 || static_cast<size_t>(ordinal) >= st.visible.size()) {
        return cudaErrorInvalidDevice;
    }
    return cudaSuccess;
}

}  // namespace internal

using internal::runtime_call;

// One device, and CUDA_VISIBLE_DEVICES is not honoured, so the environment cannot hide it. The
// driver version equals the runtime's, so driver_status passes unless init_error holds an error.
standin_machine default_machine() {
    standin_device device;
    device.name = "laplace_bench host stand-in (CPU, not a GPU)";
    // The oldest architecture the device build targets; its launch limits are the ones checked.
    device.major = 7;
    device.minor = 5;
    device.memory_bytes = device_memory_bytes;
    device.pci_bus = 1;
    // Blocks run on every core of the host.
    device.multiprocessors = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    // Host memory as a dual-channel DDR4-3200 machine has it.
    device.memory_bus_width_bits = 128;
    device.memory_clock_khz = 1600000;
    standin_machine machine;
    machine.driver_version = standin_runtime_version;
    machine.devices.push_back(device);
    machine.honours_visible_devices = false;
    // Nothing NVML could read of it: it is no GPU.
    machine.nvml = false;
    return machine;
}

// Takes the state mutex around install_machine.
void set_machine(const standin_machine& machine) {
    internal::standin_state& st = internal::state();
    std::lock_guard<std::mutex> lock(st.mutex);
    internal::install_machine(st, machine);
}

cudaError_t cudaDriverGetVersion(int* driverVersion) {
    runtime_call call("cudaDriverGetVersion");
    // This call enters with enter() rather than the enter_driver() that cudaGetDeviceCount uses. A
    // failure there is returned before the pointer is checked.
    if (const cudaError_t status = call.enter()) {
        return call.finish(status);
    }
    if (driverVersion == nullptr) {
        return call.finish(cudaErrorInvalidValue);
    }
    // Works without a driver: 0 says none is installed.
    *driverVersion = call.st.machine.driver_version;
    return call.finish(cudaSuccess);
}

// When no device is visible, *count is still set to 0 and cudaErrorNoDevice is returned with it.
cudaError_t cudaGetDeviceCount(int* count) {
    runtime_call call("cudaGetDeviceCount");
    // Counting devices needs no context, so a sticky fault does not stop it.
    if (const cudaError_t status = call.enter_driver()) {
        return call.finish(status);
    }
    if (count == nullptr) {
        return call.finish(cudaErrorInvalidValue);
    }
    *count = static_cast<int>(call.st.visible.size());
    return call.finish(*count == 0 ? cudaErrorNoDevice : cudaSuccess);
}

cudaError_t cudaGetDevice(int* device) {
    runtime_call call("cudaGetDevice");
    // The current device is checked on entry, so a bad current device is reported before the
    // pointer is looked at.
    if (const cudaError_t status = call.enter_device(internal::current_device())) {
        return call.finish(status);
    }
    if (device == nullptr) {
        return call.finish(cudaErrorInvalidValue);
    }
    *device = internal::current_device();
    return call.finish(cudaSuccess);
}

// Launch limits come from internal::limits and are the same for every device; the rest come from
// the device's own record. Concurrent kernels and unified addressing are fixed at 1. Any other
// attribute is refused with cudaErrorInvalidValue, and *value is left as it was.
cudaError_t cudaDeviceGetAttribute(int* value, cudaDeviceAttr attr, int device) {
    runtime_call call("cudaDeviceGetAttribute");
    call.note("%d device %d", static_cast<int>(attr), device);
    if (const cudaError_t status = call.enter_device(device)) {
        return call.finish(status);
    }
    if (value == nullptr) {
        return call.finish(cudaErrorInvalidValue);
    }
    namespace limits = internal::limits;
    const standin_device& dev = internal::device_of(call.st, device);
    int result = 0;
    switch (attr) {
        case cudaDevAttrMaxThreadsPerBlock:
            result = limits::threads_per_block;
            break;
        case cudaDevAttrMaxBlockDimX:
            result = limits::block_x;
            break;
        case cudaDevAttrMaxBlockDimY:
            result = limits::block_y;
            break;
        case cudaDevAttrMaxBlockDimZ:
            result = limits::block_z;
            break;
        case cudaDevAttrMaxGridDimX:
            result = limits::grid_x;
            break;
        case cudaDevAttrMaxGridDimY:
        case cudaDevAttrMaxGridDimZ:
            result = limits::grid_yz;
            break;
        case cudaDevAttrMaxSharedMemoryPerBlock:
            result = limits::shared_bytes_per_block;
            break;
        case cudaDevAttrTotalConstantMemory:
            result = limits::constant_bytes;
            break;
        case cudaDevAttrWarpSize:
            result = limits::warp_size;
            break;
        case cudaDevAttrMaxRegistersPerBlock:
            result = limits::registers_per_block;
            break;
        case cudaDevAttrMultiProcessorCount:
            result = dev.multiprocessors;
            break;
        case cudaDevAttrIntegrated:
            result = dev.integrated ? 1 : 0;
            break;
        case cudaDevAttrAsyncEngineCount:
            result = dev.async_engines;
            break;
        case cudaDevAttrCanMapHostMemory:
            result = dev.can_map_host_memory ? 1 : 0;
            break;
        case cudaDevAttrConcurrentKernels:
        case cudaDevAttrUnifiedAddressing:
            result = 1;
            break;
        case cudaDevAttrComputeMode:
            result = dev.compute_mode;
            break;
        case cudaDevAttrPciBusId:
            result = dev.pci_bus;
            break;
        case cudaDevAttrPciDeviceId:
            result = dev.pci_device;
            break;
        case cudaDevAttrPciDomainId:
            result = dev.pci_domain;
            break;
        case cudaDevAttrMemoryClockRate:
            result = dev.memory_clock_khz;
            break;
        case cudaDevAttrGlobalMemoryBusWidth:
            result = dev.memory_bus_width_bits;
            break;
        case cudaDevAttrL2CacheSize:
            result = dev.l2_cache_bytes;
            break;
        case cudaDevAttrComputeCapabilityMajor:
            result = dev.major;
            break;
        case cudaDevAttrComputeCapabilityMinor:
            result = dev.minor;
            break;
        case cudaDevAttrHostRegisterSupported:
            result = dev.host_register_supported ? 1 : 0;
            break;
        default:
            return call.finish(cudaErrorInvalidValue);
    }
    *value = result;
    return call.finish(cudaSuccess);
}

// result starts zeroed, so every property not set below reads 0. snprintf cuts a long name to fit
// and ends it with a NUL.
cudaError_t cudaGetDeviceProperties(cudaDeviceProp* prop, int device) {
    runtime_call call("cudaGetDeviceProperties");
    call.note("device %d", device);
    if (const cudaError_t status = call.enter_device(device)) {
        return call.finish(status);
    }
    if (prop == nullptr) {
        return call.finish(cudaErrorInvalidValue);
    }
    namespace limits = internal::limits;
    const standin_device& dev = internal::device_of(call.st, device);
    cudaDeviceProp result{};
    std::snprintf(result.name, sizeof result.name, "%s", dev.name.c_str());
    result.totalGlobalMem = dev.memory_bytes;
    result.sharedMemPerBlock = limits::shared_bytes_per_block;
    result.regsPerBlock = limits::registers_per_block;
    result.warpSize = limits::warp_size;
    result.maxThreadsPerBlock = limits::threads_per_block;
    result.maxThreadsDim[0] = limits::block_x;
    result.maxThreadsDim[1] = limits::block_y;
    result.maxThreadsDim[2] = limits::block_z;
    result.maxGridSize[0] = limits::grid_x;
    result.maxGridSize[1] = limits::grid_yz;
    result.maxGridSize[2] = limits::grid_yz;
    result.totalConstMem = limits::constant_bytes;
    result.major = dev.major;
    result.minor = dev.minor;
    result.multiProcessorCount = dev.multiprocessors;
    result.canMapHostMemory = dev.can_map_host_memory ? 1 : 0;
    result.concurrentKernels = 1;
    result.pciBusID = dev.pci_bus;
    result.pciDeviceID = dev.pci_device;
    result.pciDomainID = dev.pci_domain;
    result.unifiedAddressing = 1;
    result.memoryBusWidth = dev.memory_bus_width_bits;
    result.integrated = dev.integrated ? 1 : 0;
    result.l2CacheSize = dev.l2_cache_bytes;
    result.asyncEngineCount = dev.async_engines;
    result.hostRegisterSupported = dev.host_register_supported ? 1 : 0;
    *prop = result;
    return call.finish(cudaSuccess);
}

// The function is printed as 0, the only value cudaDeviceGetByPCIBusId accepts. A len of 8 yields
// the first seven characters and the terminator.
cudaError_t cudaDeviceGetPCIBusId(char* pciBusId, int len, int device) {
    runtime_call call("cudaDeviceGetPCIBusId");
    call.note("device %d", device);
    if (const cudaError_t status = call.enter_device(device)) {
        return call.finish(status);
    }
    if (pciBusId == nullptr || len <= 0) {
        return call.finish(cudaErrorInvalidValue);
    }
    // domain:bus:device.function in hexadecimal; a short buffer gets the string cut short.
    const standin_device& dev = internal::device_of(call.st, device);
    std::snprintf(pciBusId, static_cast<size_t>(len), "%04x:%02x:%02x.0",
                  static_cast<unsigned>(dev.pci_domain), static_cast<unsigned>(dev.pci_bus),
                  static_cast<unsigned>(dev.pci_device));
    return call.finish(cudaSuccess);
}

// Only the driver is checked on entry. Ordinals are searched in order and the first match wins, so
// the MIG instances of one GPU all resolve to the lowest ordinal. A well-formed id that matches
// nothing gives cudaErrorInvalidDevice; a malformed id or a null pointer gives
// cudaErrorInvalidValue.
cudaError_t cudaDeviceGetByPCIBusId(int* device, const char* pciBusId) {
    runtime_call call("cudaDeviceGetByPCIBusId");
    call.note("%s", pciBusId != nullptr ? pciBusId : "(null)");
    if (const cudaError_t status = call.enter_driver()) {
        return call.finish(status);
    }
    unsigned long parts[4] = {};
    if (device == nullptr || pciBusId == nullptr || !internal::parse_bus_id(pciBusId, parts)) {
        return call.finish(cudaErrorInvalidValue);
    }
    // A GPU has its compute function at function 0; a MIG instance answers for its GPU's bus id
    // as the first of them.
    for (size_t ordinal = 0; ordinal < call.st.visible.size(); ++ordinal) {
        const standin_device& dev = internal::device_of(call.st, static_cast<int>(ordinal));
        // The function part must be 0, so "01:00.1" never matches.
        if (parts[0] == static_cast<unsigned long>(dev.pci_domain) &&
            parts[1] == static_cast<unsigned long>(dev.pci_bus) &&
            parts[2] == static_cast<unsigned long>(dev.pci_device) && parts[3] == 0) {
            *device = static_cast<int>(ordinal);
            return call.finish(cudaSuccess);
        }
    }
    return call.finish(cudaErrorInvalidDevice);
}

}  // namespace cuda_standin
