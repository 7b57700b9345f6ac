// The primary context of each device, created lazily as the runtime does, the module loaded
// into it at the first use of a kernel or symbol, and the reset that drops both.
#include <algorithm>
#include <string>

#include "standin/state.h"

namespace cuda_standin {
namespace internal {

cudaError_t create_context(standin_state& st, int ordinal) {
    device_context& context = st.contexts[static_cast<size_t>(ordinal)];
    if (context.exists) {
        return cudaSuccess;
    }
    // Where a device another process holds, or one nobody may use, is refused.
    const standin_device& device = device_of(st, ordinal);
    const bool exclusive = device.compute_mode == cudaComputeModeExclusive ||
                           device.compute_mode == cudaComputeModeExclusiveProcess;
    if (device.compute_mode == cudaComputeModeProhibited || (exclusive && device.busy)) {
        return cudaErrorDevicesUnavailable;
    }
    context.exists = true;
    trace("context-create");
    return cudaSuccess;
}

cudaError_t load_module(standin_state& st, int ordinal) {
    device_context& context = st.contexts[static_cast<size_t>(ordinal)];
    if (context.module_loaded) {
        return cudaSuccess;
    }
    // Machine code of the device's major version and no newer minor runs as it is; otherwise the
    // driver compiles PTX no newer than the device, if it can read it.
    const standin_device& device = device_of(st, ordinal);
    const int arch = device.major * 10 + device.minor;
    const standin_module& module = st.machine.module;
    const bool machine_code =
        std::any_of(module.machine_code.begin(), module.machine_code.end(),
                    [arch](int code) { return code / 10 == arch / 10 && code <= arch; });
    if (!machine_code) {
        if (module.ptx == 0 || module.ptx > arch) {
            return cudaErrorNoKernelImageForDevice;
        }
        if (st.machine.driver_version < module.ptx_driver_version) {
            return cudaErrorUnsupportedPtxVersion;
        }
    }
    context.module_loaded = true;
    trace("module-load");
    return cudaSuccess;
}

const device_context* current_context_or_null(const standin_state& st) {
    const auto ordinal = static_cast<size_t>(current_device());
    return ordinal < st.contexts.size() ? &st.contexts[ordinal] : nullptr;
}

bool destroy_context(device_context& context) {
    // The streams finish their work before the memory it uses goes; the legacy stream's queued
    // work is dropped with the context, as a reset abandons what the device has not run.
    open_held_uploads(context);
    context.streams.clear();
    if (context.module_loaded) {
        trace("module-unload");
    }
    if (context.exists) {
        trace("context-destroy");
    }
    const bool released = release_allocations(context);
    context = device_context{};
    return released;
}

}  // namespace internal

using internal::runtime_call;

cudaError_t cudaSetDevice(int device) {
    runtime_call call("cudaSetDevice");
    call.note("%d", device);
    if (const cudaError_t status = call.enter_device(device)) {
        return call.finish(status);
    }
    // Since CUDA 12 setting the device also initialises its primary context.
    if (const cudaError_t status = internal::create_context(call.st, device)) {
        return call.finish(status);
    }
    internal::current_device() = device;
    return call.finish(call.context().sticky);
}

cudaError_t cudaInitDevice(int device, unsigned int deviceFlags, unsigned int flags) {
    runtime_call call("cudaInitDevice");
    call.note("%d flags 0x%x 0x%x", device, deviceFlags, flags);
    if (const cudaError_t status = call.enter_device(device)) {
        return call.finish(status);
    }
    // The program passes no flags; the stand-in models none.
    if (deviceFlags != 0 || flags != 0) {
        return call.finish(cudaErrorInvalidValue);
    }
    // Creates the context without making the device current.
    if (const cudaError_t status = internal::create_context(call.st, device)) {
        return call.finish(status);
    }
    return call.finish(call.st.contexts[static_cast<size_t>(device)].sticky);
}

cudaError_t cudaDeviceSetCacheConfig(cudaFuncCache cacheConfig) {
    runtime_call call("cudaDeviceSetCacheConfig");
    call.note("%d", static_cast<int>(cacheConfig));
    if (const cudaError_t status = call.enter_context()) {
        return call.finish(status);
    }
    // A preference the host has no cache for: only checked.
    if (cacheConfig < cudaFuncCachePreferNone || cacheConfig > cudaFuncCachePreferEqual) {
        return call.finish(cudaErrorInvalidValue);
    }
    return call.finish(cudaSuccess);
}

cudaError_t cudaDeviceSynchronize() {
    runtime_call call("cudaDeviceSynchronize");
    if (const cudaError_t status = call.enter_context()) {
        return call.finish(status);
    }
    if (!internal::wait_dropped(call.st, dropped_wait::synchronisations)) {
        internal::run_legacy(call.context());
        internal::wait_for_streams(call.context(), false);
    }
    return call.finish(internal::settle_faults(call.context()));
}

cudaError_t cudaDeviceReset() {
    runtime_call call("cudaDeviceReset");
    // A reset needs no context: a device without one is left as it is.
    if (const cudaError_t status = call.enter_device(internal::current_device())) {
        return call.finish(status);
    }
    internal::device_context& context = call.context();
    internal::wait_for_streams(context, false);
    // The faults that corrupt a context are the ones the runtime says need a new process: the
    // reset releases everything but keeps the fault, and fails with it.
    const cudaError_t sticky = internal::settle_faults(context);
    const bool released = internal::destroy_context(context);
    context.sticky = sticky;
    internal::last_error() = cudaSuccess;
    if (sticky != cudaSuccess) {
        return call.finish(sticky);
    }
    return call.finish(released ? cudaSuccess : cudaErrorUnknown);
}

cudaError_t cudaGetLastError() {
    runtime_call call("cudaGetLastError");
    const cudaError_t error = internal::last_error();
    call.finish(error);
    // Reading resets it; finish() above recorded it once more.
    internal::last_error() = cudaSuccess;
    return error;
}

cudaError_t cudaPeekAtLastError() {
    runtime_call call("cudaPeekAtLastError");
    return call.finish(internal::last_error());
}

namespace {

// A property of the current device's context; false when the device has none.
bool current_context_has(bool internal::device_context::*property) {
    internal::standin_state& st = internal::state();
    std::lock_guard<std::mutex> lock(st.mutex);
    const internal::device_context* context = internal::current_context_or_null(st);
    return context != nullptr && context->*property;
}

}  // namespace

bool context_exists() { return current_context_has(&internal::device_context::exists); }

bool module_loaded() { return current_context_has(&internal::device_context::module_loaded); }

std::string module_architectures() {
    internal::standin_state& st = internal::state();
    std::lock_guard<std::mutex> lock(st.mutex);
    const standin_module& module = st.machine.module;
    std::string text;
    for (const int code : module.machine_code) {
        text += (text.empty() ? "sm_" : " sm_") + std::to_string(code);
    }
    if (module.ptx != 0) {
        text += (text.empty() ? "PTX compute_" : ", PTX compute_") + std::to_string(module.ptx);
    }
    return text;
}

}  // namespace cuda_standin
