#include "gpu/gpu_backend.h"

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "common/diagnostics.h"
#include "gpu/nvml_library.h"
#include "gpu/nvml_readings.h"
#include "standin/cuda_runtime_standin.h"

namespace {

// The real runtime's answer when the binary has none.
probe_outcome without_toolkit() {
    probe_outcome outcome;
    outcome.status = probe_status::no_runtime;
    return outcome;
}

std::string runtime_text() {
    const int built = cuda_runtime_version_built();
    return built == 0 ? std::string("this build's CUDA runtime")
                      : "CUDA " + cuda_version_text(built);
}

// The runtime's codes for a module with no code the device can run: no
// machine code for it and no PTX it can take, or PTX newer than the driver.
bool module_refused(const probe_outcome& real) {
    return real.code == cuda_standin::cudaErrorNoKernelImageForDevice ||
           real.code == cuda_standin::cudaErrorUnsupportedPtxVersion;
}

// The device, the code the binary carries, and the ways out.
std::string module_advice(const probe_outcome& real) {
    const device_info& device = real.device;
    const std::string capability =
        std::to_string(device.major) + "." + std::to_string(device.minor);
    const std::string named = "device " + std::to_string(device.index) + ", " + device.name +
                              " (compute capability " + capability + "), ";
    // CUDA 11.8 builds for 3.5 and later, CUDA 12 for 5.0 and later, CUDA 13
    // for 7.5 and later; no toolkit this program builds with reaches below 3.5.
    const int arch = device.major * 10 + device.minor;
    const std::string toolkit =
        arch < 50   ? "CUDA 11.8, the last toolkit that supports compute capability "
        : arch < 75 ? "a CUDA 12 toolkit, the last that supports compute capability "
                    : "a CUDA toolkit that supports compute capability ";
    const std::string rebuild =
        arch < 35 ? "no CUDA toolkit this program builds with (11.8 or newer) supports compute "
                    "capability " +
                        capability
                  : "rebuild with " + toolkit + capability +
                        ", configured with -DCMAKE_CUDA_ARCHITECTURES=native";
    if (real.code == cuda_standin::cudaErrorUnsupportedPtxVersion) {
        return named + "has no machine code in this build (" + real.module +
               ") and its driver is older than the build's PTX; update the NVIDIA driver, or " +
               rebuild;
    }
    return named + "can run none of this build's code (" + real.module + "); " + rebuild;
}

// What can hide every device from CUDA on a machine with a driver, as far as
// the probe found it, and the ways out.
std::string no_device_text(const probe_outcome& real) {
    std::string text = "the NVIDIA driver shows no CUDA device";
    if (real.visible_devices_set) {
        text += "; CUDA_VISIBLE_DEVICES is set to \"" + real.visible_devices +
                "\" and CUDA shows only the devices it lists, up to its first entry that is "
                "none";
    }
    if (real.gpus_in_mig_mode > 0) {
        const bool one = real.gpus_in_mig_mode == 1;
        text += "; MIG mode is on for " + std::to_string(real.gpus_in_mig_mode) +
                (one ? " GPU, which CUDA shows" : " GPUs, which CUDA shows") +
                " only through MIG instances: create one (nvidia-smi mig) or turn MIG off";
    }
    return text + "; check nvidia-smi, ";
}

// CUDA_LAUNCH_BLOCKING when it makes the driver wait for every kernel at its
// launch (any value but "0"), else empty.
std::string launch_blocking() {
    const char* value = std::getenv("CUDA_LAUNCH_BLOCKING");
    if (value == nullptr || std::string(value) == "0") return "";
    return value;
}

}  // namespace

backend_verdict decide_backend(device_choice choice, const probe_outcome& real) {
    if (choice == device_choice::standin) return backend_verdict::standin;
    if (real.status == probe_status::usable) return backend_verdict::device;
    // A driver that shows no device is a GPU machine set up wrongly (a
    // mistyped CUDA_VISIBLE_DEVICES, MIG without an instance): CPU time on
    // its "CUDA time" line would pass for a GPU's.
    const bool nothing_to_use =
        real.status == probe_status::no_driver || real.status == probe_status::no_runtime;
    return choice == device_choice::automatic && nothing_to_use ? backend_verdict::standin
                                                                : backend_verdict::refuse;
}

std::string standin_reason(device_choice choice, const probe_outcome& real) {
    if (choice == device_choice::standin) return "--device standin";
    switch (real.status) {
        case probe_status::no_driver:
            return "no NVIDIA driver is installed";
        case probe_status::no_runtime:
            return "built without the CUDA toolkit";
        default:
            return real.call + ": " + real.error;
    }
}

std::string refusal_text(device_choice choice, const probe_outcome& real, const device_pick& pick) {
    const std::string standin = "or run with --device standin";
    const std::string wanted =
        choice == device_choice::cuda
            ? "--device " + (pick.text.empty() ? std::string("cuda") : pick.text) + ": "
            : "";
    switch (real.status) {
        case probe_status::not_found:
            return wanted + real.error +
                   " (CUDA's index follows CUDA_DEVICE_ORDER and CUDA_VISIBLE_DEVICES, not "
                   "nvidia-smi's numbering; the PCI bus id is the same in both); " +
                   standin;
        case probe_status::no_driver:
            return wanted + "no NVIDIA driver is installed; install one that supports " +
                   runtime_text() + ", " + standin;
        case probe_status::no_device:
            return wanted + no_device_text(real) + standin;
        case probe_status::no_runtime:
            return wanted + "this build has no CUDA runtime (built without the CUDA toolkit); " +
                   "rebuild with nvcc installed, " + standin;
        default:
            break;
    }
    // The stand-in's error codes are the real runtime's values.
    std::string advice = "check the driver with nvidia-smi, " + standin;
    if (real.code == cuda_standin::cudaErrorInsufficientDriver ||
        real.code == cuda_standin::cudaErrorSystemDriverMismatch) {
        advice = "install an NVIDIA driver that supports " + runtime_text() + ", " + standin;
    } else if (real.code == cuda_standin::cudaErrorDevicesUnavailable &&
               (pick.how == device_pick::by::index || pick.how == device_pick::by::bus_id)) {
        advice =
            "the device is prohibited or held by another process; free it or name "
            "another, " +
            standin;
    } else if (real.code == cuda_standin::cudaErrorDevicesUnavailable) {
        advice = "every device is prohibited or held by another process; free one, " + standin;
    } else if (module_refused(real)) {
        advice = module_advice(real) + ", " + standin;
    }
    return wanted + real.call + ": " + real.error + "; " + advice;
}

std::string device_notice(const device_info& device) {
    return "timing CUDA device " + std::to_string(device.index) + ": " + device.name + ", " +
           device_facts(device);
}

int choose_gpu_backend(device_choice choice, backend_choice* chosen, const device_pick& pick) {
    std::vector<probe_outcome> real = {without_toolkit()};
#ifdef LAPLACE_BENCH_HAVE_CUDA
    if (choice != device_choice::standin) real = probe_devices(pick);
#endif
    return settle_gpu_backends(choice, pick, real, chosen);
}

int settle_gpu_backends(device_choice choice, const device_pick& pick,
                        const std::vector<probe_outcome>& real, backend_choice* chosen) {
    if (pick.how != device_pick::by::every || real.size() < 2 || choice == device_choice::standin)
        return settle_gpu_backend(choice, real.front(), chosen, pick);
    // Every device CUDA shows: those that cannot run the passes are named and
    // left out; none usable is refused as the first of them.
    const probe_outcome* first_usable = nullptr;
    std::vector<device_info> more;
    for (const probe_outcome& outcome : real) {
        if (outcome.status == probe_status::usable) {
            if (first_usable == nullptr) {
                first_usable = &outcome;
            } else {
                more.push_back(outcome.device);
                more.back().launch_blocking = launch_blocking();
            }
            continue;
        }
        const std::string named = "CUDA device " + std::to_string(outcome.device.index) +
                                  (outcome.device.name.empty() ? "" : ", " + outcome.device.name);
        report_notice(("--device " + pick.text + ": leaving out " + named + ": " + outcome.call +
                       ": " + outcome.error)
                          .c_str());
    }
    // With none usable every outcome is a refusal, the first of them real's first.
    const int status = settle_gpu_backend(
        choice, first_usable != nullptr ? *first_usable : real.front(), chosen, pick);
    if (status != 0) return status;
    for (const device_info& device : more) report_notice(device_notice(device).c_str());
    chosen->more_devices = std::move(more);
    return 0;
}

bool select_gpu_device(gpu_backend backend, int ordinal) {
#ifdef LAPLACE_BENCH_HAVE_CUDA
    if (backend == gpu_backend::cuda_device) return select_device(ordinal);
#endif
    (void)backend;
    return cuda_standin::select_device(ordinal);
}

int settle_gpu_backend(device_choice choice, const probe_outcome& real, backend_choice* chosen,
                       const device_pick& pick) {
    switch (decide_backend(choice, real)) {
        case backend_verdict::device:
            chosen->backend = gpu_backend::cuda_device;
            chosen->device = real.device;
            chosen->device.launch_blocking = launch_blocking();
            report_notice(device_notice(chosen->device).c_str());
            return 0;
        case backend_verdict::refuse:
            report_error("CUDA device", refusal_text(choice, real, pick).c_str());
            return 2;
        case backend_verdict::standin:
            break;
    }

    chosen->backend = gpu_backend::host_standin;
    const std::string notice = "the GPU pass runs on the host stand-in (" +
                               standin_reason(choice, real) + "); its CUDA time is CPU time";
    report_notice(notice.c_str());
    const char* fault_error = nullptr;
    if (!cuda_standin::inject_fault_from_env(&fault_error)) {
        report_error("LAPLACE_BENCH_STANDIN_FAULT", fault_error);
        return 1;
    }
    const probe_outcome standin = cuda_standin::probe_device();
    if (standin.status != probe_status::usable) {
        std::string why = standin.call + ": " + standin.error;
        if (module_refused(standin)) why += "; " + module_advice(standin);
        report_error("host stand-in", why.c_str());
        return 2;
    }
    // Only its name: the stand-in's compute capability, memory and bus are
    // made up, and a script reading the figures must not take them for a GPU's.
    chosen->device = device_info{};
    chosen->device.name = standin.device.name;
    // What it does, unlike what it claims to be, is the stand-in's own: the
    // report and the variants follow it.
    chosen->device.integrated = standin.device.integrated;
    chosen->device.can_map_host = standin.device.can_map_host;
    return 0;
}

bool run_conv_cuda(gpu_backend backend, const gpu_frames& frames,
                   const std::vector<gpu_kernel>& kernels, const stream_plan& plan,
                   const warmth_rule& warmth, int repeat, const pass_hook& after_each,
                   std::vector<gpu_pass_log>* logs) {
#ifdef LAPLACE_BENCH_HAVE_CUDA
    if (backend == gpu_backend::cuda_device) {
        if (plan.mapped)
            return conv_cuda_mapped_alternating(frames, kernels, warmth, repeat, after_each, logs);
        return plan.streamed ? conv_cuda_streamed_alternating(frames, kernels, plan, warmth,
                                                              repeat, after_each, logs)
                             : conv_cuda_alternating(frames, kernels, warmth, repeat, after_each,
                                                     logs);
    }
#endif
    (void)backend;
    if (plan.mapped)
        return cuda_standin::conv_cuda_mapped_alternating(frames, kernels, warmth, repeat,
                                                          after_each, logs);
    return plan.streamed
               ? cuda_standin::conv_cuda_streamed_alternating(frames, kernels, plan, warmth, repeat,
                                                              after_each, logs)
               : cuda_standin::conv_cuda_alternating(frames, kernels, warmth, repeat, after_each,
                                                     logs);
}

std::string nvidia_driver_release_found() {
    nvml_api nvml{};
    return open_nvml(&nvml) ? nvml_driver_release(nvml) : "";
}

std::optional<link_and_clocks> read_link_and_clocks(const backend_choice& chosen) {
    nvml_api nvml{};
    if (chosen.backend != gpu_backend::cuda_device || !open_nvml(&nvml)) return std::nullopt;
    return nvml_link_and_clocks(nvml, chosen.device.pci_bus_id);
}

#ifndef LAPLACE_BENCH_HAVE_CUDA
int cuda_runtime_version_built() { return 0; }
int cuda_driver_version_found() { return 0; }
#endif
