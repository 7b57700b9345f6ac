#pragma once

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/device_info.h"
#include "common/link_and_clocks.h"
#include "common/run_figures.h"
#include "frame/padded_frame.h"
#include "gpu/device_pick.h"

// The GPU side exists twice, built from the same source: once by nvcc against
// the real CUDA runtime (global namespace, only when the toolkit was found)
// and once by the host compiler against the host stand-in (namespace
// cuda_standin). Both take padded frames (see padded_frame.h).

// What the device probe found.
enum class probe_status {
    usable,      // a device whose context this process could create
    no_driver,   // no NVIDIA driver installed
    no_device,   // a driver, but it shows no CUDA device
    no_runtime,  // this build has no CUDA runtime (built without the toolkit)
    failed,      // anything else: old driver, failed initialisation, every device refused
    // --device named an index or bus id CUDA does not show (`error` names those it shows)
    not_found,
};

struct probe_outcome {
    probe_status status = probe_status::failed;
    device_info device;  // when usable
    // When failed: what went wrong, e.g. "cudaGetDeviceCount", 35 and
    // "cudaErrorInsufficientDriver (CUDA driver version is insufficient ...)".
    std::string call;
    int code = 0;
    std::string error;
    // When the module failed to load: the device it failed on, and the code
    // the module carries, e.g. "sm_75 sm_80, PTX compute_80".
    std::string module;
    // What hides devices when the driver shows none: CUDA_VISIBLE_DEVICES as
    // the runtime read it (when set) and the GPUs in MIG mode, which CUDA
    // shows only through their MIG instances.
    bool visible_devices_set = false;
    std::string visible_devices;
    int gpus_in_mig_mode = 0;
};

// Which device kernel filters: the design's kernel_conv (one thread per
// pixel, 75 one-byte loads), kernel_conv_tiled (a block's tile in shared
// memory) or kernel_conv_fast, written for the memory system (see
// gpu/kernels/).
enum class gpu_kernel { reference, fast, tiled };

// A padded input frame, the output frame it is filtered into, the image
// inside them, and the kernel that filters it.
struct gpu_frames {
    const unsigned char* in_frame;
    unsigned char* out_frame;
    int width;
    int height;
    int border_x;
    int border_y;
    gpu_kernel kernel = gpu_kernel::reference;
};

// What the timed part of a pass measured, one entry per repetition.
struct gpu_pass_log {
    std::vector<double> seconds;
    std::vector<gpu_step_ms> steps;
    bool pinned = true;  // false: the copies ran from pageable host memory
    int streams = 1;     // how many streams its kernels ran on
    int stripes = 1;     // how many stripes the frame was cut into
    // The kernel alone, after the timed repetitions and outside them, on the
    // frames already on the device, no copy and no host step between its
    // events: per launch over a batch of `batch_launches` back to back (0:
    // not measured), and single launches each after the L2 was flushed.
    int batch_launches = 0;
    float batch_kernel_ms = 0.0f;
    std::vector<float> cold_kernel_ms;
    // The warm-up the pass ran before its first timed repetition, and the
    // reading taken right after its last one (see warmth_rule).
    warmup_figures warmup;
    std::optional<link_and_clocks> clocks_in_pass;
};

// When a pass's warm-up ends. It runs at least `min_repetitions` and goes on
// until the device is warm: by `read_clocks` (NVML), once the SM clock is at
// its maximum; with no clock to read, after `work_seconds` of the pass's own
// work; with neither (the stand-in, whose time is CPU time: waiting would
// warm nothing), after `min_repetitions`. Bounded: past `max_seconds` or
// `max_repetitions` it stops, not warm. `read_clocks` is also read right
// after the last timed repetition, before anything is released.
struct warmth_rule {
    int min_repetitions = 0;
    std::function<std::optional<link_and_clocks>()> read_clocks;
    double work_seconds = 0.0;
    double max_seconds = 2.0;
    int max_repetitions = 1000;
};

// The warm-up time without NVML: long enough for a GPU's clocks and PCIe
// link to come up from idle.
constexpr double warmup_work_seconds = 0.2;

// A repetition of one kernel of a pass that runs several: `kernel` indexes
// the pass's kernels, `index` counts from 0 within the warm-up or within the
// timed repetitions. The hook returns false to stop the pass there (a result
// that differs): the repetitions run so far stand.
struct repetition_id {
    size_t kernel;
    int index;
    bool timed;
};
using pass_hook = std::function<bool(const repetition_id&)>;


// The kernel alone: up to kernel_cold_launches cold single launches while
// they fit kernel_cold_budget_ms (at least one), then a batch long enough for
// a steady figure, about kernel_batch_target_ms, within these bounds. Counted
// from the launch's own time, so a slow kernel (the stand-in's takes seconds
// at 1080p) is not run dozens of times for a figure one launch already gives.
constexpr int kernel_cold_launches = 5;
constexpr float kernel_cold_budget_ms = 100.0f;
constexpr int kernel_batch_min_launches = 3;
constexpr int kernel_batch_max_launches = 1000;
constexpr float kernel_batch_target_ms = 25.0f;

// Launches in the batch for a kernel whose cold launch took `cold_ms`.
inline int kernel_batch_launches(float cold_ms) {
    const float wanted = cold_ms > 0.0f ? kernel_batch_target_ms / cold_ms
                                        : static_cast<float>(kernel_batch_max_launches);
    return std::clamp(static_cast<int>(std::ceil(wanted)), kernel_batch_min_launches,
                      kernel_batch_max_launches);
}

// Called after each repetition, warm-ups included, outside the timed
// interval, with the output frame holding that repetition's download; its
// argument counts from 0 over the warm-ups and then the timed repetitions.
using repetition_hook = std::function<void(int repetition)>;

// True when every byte offset kernel_conv forms in a frame of this padded
// size fits its 32-bit int offsets: the largest is the frame's last byte.
inline bool kernel_offsets_fit(int padded_width, int padded_height) {
    const size_t bytes = frame_bytes(padded_width, padded_height);
    return bytes != 0 && bytes - 1 <= static_cast<size_t>(INT_MAX);
}

// Probes for a device as the pass needs it: the driver, then the devices in
// runtime order (CUDA_VISIBLE_DEVICES applies), taking the first whose
// context this process can create. The context is created and the module
// loaded into it here, so the pass finds both ready; a device that can run
// none of the module's code fails the probe.
probe_outcome probe_device();

// The probe for what --device names: the first usable device as probe_device;
// the device at CUDA's index or PCI bus id (not_found when CUDA shows none
// there); or every device CUDA shows, one outcome each, usable or not, the
// first usable one left current. A driver that fails, or shows no device,
// gives its one outcome whatever was named.
std::vector<probe_outcome> probe_devices(const device_pick& pick);

// Makes a device the probe found usable the current one, for the passes that
// follow; false when the runtime refuses (reported).
bool select_device(int ordinal);

// The GPU pass. Loads the module, allocates, page-locks the host frames and
// creates the events once; then, `warmup` times untimed and `repeat` times
// timed: upload the input frame, run the frames' kernel over the image, wait,
// download the device output buffer over the whole output frame. Only those
// four steps are timed, and only the timed repetitions are logged. Then the
// kernel alone (gpu_pass_log), outside the CUDA time line. Frees
// everything and resets the device at the end. Returns true when every
// runtime call succeeded; a failure is reported on stderr, the repetitions
// stop, and the device is released and reset all the same, unless the
// failure lost the context (an illegal address, a failed kernel: the process
// must end, and it releases everything). The caller prints the "CUDA time"
// line from the log.
bool conv_cuda(const gpu_frames& frames, int warmup, int repeat, const repetition_hook& after_each,
               gpu_pass_log* log);

// conv_cuda for several kernels on one set-up (frames.kernel is ignored):
// the warm-up and the timed repetitions alternate between them, A1 B1 A2
// B2 ..., so none gets a warmer device than another; the warm-up ends as
// `warmth` says. Then each kernel alone. One log per kernel, each with the
// warm-up and the in-pass reading.
bool conv_cuda_alternating(const gpu_frames& frames, const std::vector<gpu_kernel>& kernels,
                           const warmth_rule& warmth, int repeat, const pass_hook& after_each,
                           std::vector<gpu_pass_log>* logs);

// The stripes below carry at least this many bytes each, where the count
// allows: a smaller stripe's copies take little longer than the per-call cost
// of queueing them (see docs/performance.md).
constexpr size_t stripe_bytes_min = size_t{1} << 20;

// How a pass runs: serial, streamed with `stripes` horizontal stripes, their
// kernels on `streams` streams, or mapped.
struct stream_plan {
    bool streamed = false;
    int streams = 1;
    int stripes = 1;
    bool mapped = false;  // the mapped pass: no copies, no streams (conv_cuda_mapped_alternating)
};

// The plan for a padded frame of `frame_bytes` holding `height` image rows on
// `streams` streams: one stripe per MiB, at least one per stream and at most
// four, never more stripes than rows nor more streams than stripes.
inline stream_plan settle_stream_plan(size_t frame_bytes, int height, int streams) {
    const size_t per_stream = static_cast<size_t>(streams);
    const size_t by_size = (frame_bytes + stripe_bytes_min - 1) / stripe_bytes_min;
    const size_t wanted = std::clamp(by_size, per_stream, 4 * per_stream);
    const int stripes = static_cast<int>(std::min(wanted, static_cast<size_t>(height)));
    return {true, std::min(streams, stripes), stripes};
}

// The streamed pass: the same work as conv_cuda, cut as `plan` says (settled
// by settle_stream_plan), so one stripe's upload, another's kernel and a
// third's download overlap: the uploads in frame order on a stream of their
// own, the downloads on another, the kernels on plan.streams streams, each
// kernel waiting for its stripe's upload and each download for its kernel.
// No upload ever queues behind a kernel or a download. The host output frame
// ends up as conv_cuda leaves it. Host memory that cannot be page-locked is
// found only once the pass tries: then it runs conv_cuda's serial
// repetitions instead, with a notice, and logs 1 stream and 1 stripe.
bool conv_cuda_streamed(const gpu_frames& frames, const stream_plan& plan, int warmup, int repeat,
                        const repetition_hook& after_each, gpu_pass_log* log);

// conv_cuda_streamed for several kernels, alternating as conv_cuda_alternating.
bool conv_cuda_streamed_alternating(const gpu_frames& frames, const std::vector<gpu_kernel>& kernels,
                                    const stream_plan& plan, const warmth_rule& warmth, int repeat,
                                    const pass_hook& after_each, std::vector<gpu_pass_log>* logs);

// The mapped (zero-copy) pass: the kernel reads the input frame and writes
// the output frame where they are, in page-locked host memory mapped into the
// device's address space (cudaHostRegisterMapped), so nothing is copied. What
// an integrated GPU's user asks: the frames are already in the one memory.
// Set-up, warm-up, alternation, checks, kernel alone and release as
// conv_cuda_alternating; before each repetition the whole host output frame
// is marked, outside the timed interval, and only the launch and the wait are
// timed, logged as the interval with no steps. The kernel alone writes the
// host output frame too: after a result that stopped the pass it does not
// run, so that result stays there. Fails, reported, where the
// device cannot map host memory or refuses to page-lock the frames: with no
// copy there is nothing to fall back on.
bool conv_cuda_mapped_alternating(const gpu_frames& frames, const std::vector<gpu_kernel>& kernels,
                                  const warmth_rule& warmth, int repeat, const pass_hook& after_each,
                                  std::vector<gpu_pass_log>* logs);

// conv_cuda_mapped_alternating for the frames' kernel alone, with `warmup`
// warm-ups, as conv_cuda.
bool conv_cuda_mapped(const gpu_frames& frames, int warmup, int repeat,
                      const repetition_hook& after_each, gpu_pass_log* log);

namespace cuda_standin {
probe_outcome probe_device();
std::vector<probe_outcome> probe_devices(const device_pick& pick);
bool select_device(int ordinal);
bool conv_cuda(const gpu_frames& frames, int warmup, int repeat, const repetition_hook& after_each,
               gpu_pass_log* log);
bool conv_cuda_streamed(const gpu_frames& frames, const stream_plan& plan, int warmup, int repeat,
                        const repetition_hook& after_each, gpu_pass_log* log);
bool conv_cuda_alternating(const gpu_frames& frames, const std::vector<gpu_kernel>& kernels,
                           const warmth_rule& warmth, int repeat, const pass_hook& after_each,
                           std::vector<gpu_pass_log>* logs);
bool conv_cuda_streamed_alternating(const gpu_frames& frames, const std::vector<gpu_kernel>& kernels,
                                    const stream_plan& plan, const warmth_rule& warmth, int repeat,
                                    const pass_hook& after_each, std::vector<gpu_pass_log>* logs);
bool conv_cuda_mapped_alternating(const gpu_frames& frames, const std::vector<gpu_kernel>& kernels,
                                  const warmth_rule& warmth, int repeat, const pass_hook& after_each,
                                  std::vector<gpu_pass_log>* logs);
bool conv_cuda_mapped(const gpu_frames& frames, int warmup, int repeat,
                      const repetition_hook& after_each, gpu_pass_log* log);
// The stand-in's copies of the device entry points and the design's constant
// tables, for tests and benchmarks that drive a kernel on its own.
void kernel_conv(unsigned char* in_frame, unsigned char* out_frame, int padded_width, int width,
                 int height);
void kernel_conv_fast(unsigned char* in_frame, unsigned char* out_frame, int padded_width,
                      int width, int height);
extern int filter_laplace[25];
extern float filter_laplace_f[25];
}  // namespace cuda_standin
