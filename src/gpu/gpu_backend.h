#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/device_info.h"
#include "common/link_and_clocks.h"
#include "gpu/gpu_path.h"

// What the user asked for: auto takes a CUDA device on a machine with an
// NVIDIA driver, the host stand-in only on one without (or in a build
// without the toolkit).
enum class device_choice { automatic, cuda, standin };

// Where the GPU pass runs: on a CUDA device through the real runtime, or on
// the host stand-in, whose timings are CPU time.
enum class gpu_backend { cuda_device, host_standin };

struct backend_choice {
    gpu_backend backend = gpu_backend::host_standin;
    device_info device;
    // With --device cuda:all, the further devices the GPU variants run on, in
    // CUDA's order; `device` is the first.
    std::vector<device_info> more_devices;
};

// What --device makes of the real runtime's probe. The stand-in stands in
// only for a machine that has no NVIDIA driver (or a build without the
// toolkit); any other failure, a driver that shows no device among them, is
// the user's to fix, not to hide behind CPU timings.
enum class backend_verdict { device, standin, refuse };
backend_verdict decide_backend(device_choice choice, const probe_outcome& real);

// The parenthesis of the stand-in notice: why the stand-in runs.
std::string standin_reason(device_choice choice, const probe_outcome& real);

// The <why> of the one failure line when the verdict is refuse: what the
// runtime said and what to do about it, naming what --device named.
std::string refusal_text(device_choice choice, const probe_outcome& real,
                         const device_pick& pick = {});

// The notice naming the device timed: index, name, compute capability,
// memory, PCI bus id.
std::string device_notice(const device_info& device);

// Decides once, before any work: probes the real runtime (not for --device
// standin), creates the chosen device's context and loads the module into
// it, and says on stderr which device is timed or why the stand-in runs. On
// the stand-in it arms the fault injection from the environment (a testing
// aid). Returns the exit status so far: 0 go on; 2 no usable device where one
// was required, or one that can run none of the module's code (reported); 1 a
// malformed fault setting (reported).
// With --device cuda:N or cuda:PCI-BUS-ID only that device is probed, and
// one that does not exist or cannot be used is refused (2); with cuda:all
// every device CUDA shows, the unusable ones left out with a notice each, and
// refused only when none is usable.
int choose_gpu_backend(device_choice choice, backend_choice* chosen, const device_pick& pick = {});

// choose_gpu_backend past its probe: what it does with the real runtime's
// answer `real`, which tests take from the stand-in's simulated machines.
int settle_gpu_backend(device_choice choice, const probe_outcome& real, backend_choice* chosen,
                       const device_pick& pick = {});

// The same for probe_devices' answers: one outcome, or with cuda:all one per
// device.
int settle_gpu_backends(device_choice choice, const device_pick& pick,
                        const std::vector<probe_outcome>& real, backend_choice* chosen);

// Makes the device at CUDA's `ordinal` current for the passes that follow;
// false when the runtime refuses (reported).
bool select_gpu_device(gpu_backend backend, int ordinal);

// Runs one GPU pass of `kernels`, alternating, on the chosen backend:
// conv_cuda_alternating, or conv_cuda_streamed_alternating when the plan is
// streamed, or conv_cuda_mapped_alternating when it is mapped.
bool run_conv_cuda(gpu_backend backend, const gpu_frames& frames,
                   const std::vector<gpu_kernel>& kernels, const stream_plan& plan,
                   const warmth_rule& warmth, int repeat, const pass_hook& after_each,
                   std::vector<gpu_pass_log>* logs);

// CUDART_VERSION of the runtime this binary was built against (e.g. 13000),
// 0 when it was built without the CUDA toolkit.
int cuda_runtime_version_built();

// What cudaDriverGetVersion says (e.g. 13000), 0 when no NVIDIA driver is
// installed or the binary was built without the toolkit.
int cuda_driver_version_found();

// NVML's version of the NVIDIA driver installed (e.g. "550.54.15"); empty
// when there is none or NVML cannot be loaded.
std::string nvidia_driver_release_found();

// The PCIe link and clocks of the CUDA device timed, now, through NVML;
// empty on the stand-in, which has neither, and without NVML.
std::optional<link_and_clocks> read_link_and_clocks(const backend_choice& chosen);
