// State shared by the stand-in's source files; not for users of the stand-in.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "standin/cuda_runtime_standin.h"

namespace cuda_standin::internal {

// Base address -> size in bytes. Ranges within one map never overlap, so ordering by base
// also orders by end.
using range_map = std::map<std::uintptr_t, size_t>;

// Which bytes of one allocation a copy, a memset or a kernel has written (1) and which it
// holds as cudaMalloc left them (0): what compute-sanitizer's initcheck tracks. Shared with
// the queued work that marks it.
using written_shadow = std::vector<unsigned char>;

// A range of device memory and the shadow of its allocation, from the allocation's base.
struct shadowed_range {
    std::shared_ptr<written_shadow> shadow;
    size_t offset = 0;
    size_t count = 0;
    // Marks the range written.
    void mark() const;
};

// The limits of a device of compute capability 7.5 and later, which launches are checked
// against and the attributes report.
namespace limits {
constexpr int threads_per_block = 1024;
constexpr int block_x = 1024;
constexpr int block_y = 1024;
constexpr int block_z = 64;
constexpr int grid_x = 0x7fffffff;
constexpr int grid_yz = 65535;
constexpr int shared_bytes_per_block = 48 * 1024;
constexpr int constant_bytes = 64 * 1024;
constexpr int registers_per_block = 64 * 1024;
constexpr int warp_size = 32;
}  // namespace limits

// What the stream workers of one context share. Lock order: the stand-in's lock, then this
// mutex; a worker takes only this one, so a call may wait for workers while it holds its lock.
struct queued_work {
    std::mutex mutex;
    // Notified whenever a task ends or an event completes.
    std::condition_variable changed;
    // A fault of asynchronous work that no call has reported yet.
    cudaError_t fault = cudaSuccess;
    // A fault that corrupts the context happened: the device runs none of its work after it,
    // and whatever waited for that work stops waiting.
    bool lost = false;
};

struct event_state {
    // Guarded by the context's queued_work mutex. Each record is numbered; an event is complete
    // when its last record is, and a stream wait waits for the record numbered at the time of the
    // wait.
    unsigned long long records = 0;
    unsigned long long completed = 0;
    std::chrono::steady_clock::time_point when;  // when `completed` completed
    // Its last record was queued right after an upload on the same stream; guarded by the
    // stand-in's lock.
    bool after_upload = false;
};

// A stream: its work runs in order on a worker thread of its own.
class stream_record {
public:
    stream_record(unsigned flags, std::shared_ptr<queued_work> work);
    // Runs what is still queued, then ends the worker.
    ~stream_record();
    stream_record(const stream_record&) = delete;
    stream_record& operator=(const stream_record&) = delete;

    void enqueue(std::function<void()> task);
    // No task queued or running; caller holds the queued_work mutex.
    bool idle() const { return queue_.empty() && !busy_; }
    bool blocking() const { return (flags_ & cudaStreamNonBlocking) == 0; }

    // Guarded by the stand-in's lock. The last work queued here is an upload.
    bool last_is_upload = false;
    // Waits on an upload that, with upload waits dropped, the next work queued here does not
    // wait for: they run after it.
    std::vector<std::function<void()>> deferred_waits;

private:
    // The worker's loop; its kernels use `threads` OpenMP threads, as many as
    // the thread that made the stream could.
    void run(int threads);

    unsigned flags_;
    std::shared_ptr<queued_work> work_;
    std::deque<std::function<void()>>
        queue_;  // guarded by the queued_work mutex, as are the flags below
    bool busy_ = false;
    bool closing_ = false;
    std::thread worker_;
};

// The primary context of one device and everything that lives in it; a reset returns it to
// this default state.
struct device_context {
    bool exists = false;
    bool module_loaded = false;
    range_map allocations;  // exact user sizes; the guard-paged mappings follow from them
    size_t allocated_bytes = 0;
    std::map<std::uintptr_t, std::shared_ptr<written_shadow>> shadows;  // per allocation, by base
    range_map registrations;  // the whole pages locked, as the driver locks them
    // The base each registration was made with -> the first page it locked.
    std::map<std::uintptr_t, std::uintptr_t> registered_pages;
    // Registrations made mapped: their device addresses, address space reserved with no access
    // so that host code using one crashes (base -> size), and the host range behind each
    // (device base -> host base).
    range_map mapped_windows;
    std::map<std::uintptr_t, std::uintptr_t> mapped_hosts;
    // Shared with the work that still refers to them: an event or stream may be destroyed
    // while work queued before is pending.
    std::shared_ptr<queued_work> work = std::make_shared<queued_work>();
    std::map<std::uintptr_t, std::shared_ptr<event_state>> events;  // keyed by handle value
    std::map<std::uintptr_t, std::shared_ptr<stream_record>> streams;
    // Work queued on the legacy default stream. It has no worker: like a device that has not got
    // round to it yet, it runs only when a call forces it (run_legacy), so a caller that reads
    // results without a synchronising call reads stale bytes.
    std::deque<std::function<void()>> legacy;
    // With upload waits dropped: synchronous uploads that land only after the legacy work queued
    // behind them, and uploads on created streams held until work queued on another stream has
    // run (each with the gate, an event of one record, that lets it go).
    std::vector<std::function<void()>> late_uploads;
    std::vector<std::pair<stream_record*, std::shared_ptr<event_state>>> held_uploads;
    // A fault that corrupts a real context: every call that uses the context fails with it
    // until the device is reset.
    cudaError_t sticky = cudaSuccess;
};

// The test knobs of the asynchronous work.
struct async_knobs {
    unsigned next_upload_delay_ms = 0;
    unsigned next_memset_delay_ms = 0;
    bool default_stream_after_next_kernel = false;
    dropped_wait dropped = dropped_wait::none;
};

struct armed_fault {
    std::string call;
    unsigned occurrence = 0;  // the call that fails, 1-based
    unsigned remaining = 0;   // 0: no fault armed
    cudaError_t error = cudaSuccess;
    bool corrupts = false;  // the call succeeds, one byte of what it copies flipped
};

struct standin_state {
    standin_state();  // the default machine, as CUDA_VISIBLE_DEVICES shows it

    std::mutex mutex;
    standin_machine machine;
    std::vector<size_t> visible;           // runtime ordinal -> index into machine.devices
    std::vector<device_context> contexts;  // one per runtime ordinal
    armed_fault fault;
    // A corrupting fault fired on the current call, whose copy flips a byte.
    bool corrupt_copy = false;
    // Event and stream handles are never reused, so a destroyed or reset handle stays unknown.
    // Stream handles 1 and 2 are the runtime's own legacy and per-thread streams.
    std::uintptr_t next_event = 1;
    std::uintptr_t next_stream = 3;
    async_knobs knobs;
};

// A stream or event handle as its context's map keys it.
inline std::uintptr_t handle_value(const void* handle) {
    return reinterpret_cast<std::uintptr_t>(handle);
}
// A handle as a trace line shows it, for "%ju": 0 for the legacy default stream.
inline uintmax_t trace_number(const void* handle) { return handle_value(handle); }

// The one stand-in, holding default_machine() until set_machine replaces it.
standin_state& state();
// The calling host thread's current device, as in the real runtime.
int& current_device();
// The calling host thread's last error.
cudaError_t& last_error();

// machine.cpp: caller holds the lock.
void install_machine(standin_state& st, const standin_machine& machine);
const standin_device& device_of(const standin_state& st, int ordinal);
// What bringing up the driver fails with on this machine, or cudaSuccess.
cudaError_t driver_status(const standin_state& st);
// driver_status, then no visible device or an ordinal out of range.
cudaError_t device_status(const standin_state& st, int ordinal);

// context.cpp: caller holds the lock.
cudaError_t create_context(standin_state& st, int ordinal);
// Loads the module into the device's context unless it is there: cudaErrorNoKernelImageForDevice
// when it has no code the device can run, cudaErrorUnsupportedPtxVersion when only PTX would do
// and the driver is older than it.
cudaError_t load_module(standin_state& st, int ordinal);
// Drops the context and all it holds; false when the system refused to unmap device memory.
bool destroy_context(device_context& context);
// The current device's context, created or not; nullptr when the thread's current ordinal names
// no device of the machine now installed.
const device_context* current_context_or_null(const standin_state& st);

// streams.cpp: caller holds the lock.
// The stream behind a handle, nullptr for the legacy default stream; *known false when the
// handle names no live stream of the context.
stream_record* find_stream(device_context& context, cudaStream_t stream, bool* known);
// Waits until every stream of the context has run its work, or only the blocking ones: what
// work on the legacy default stream waits for before it runs.
void wait_for_streams(device_context& context, bool blocking_only);
// Runs the legacy default stream's queued work on the calling thread, after the blocking
// streams' earlier work, which it orders after.
void run_legacy(device_context& context);
// Queues work on the legacy default stream; fails, queuing nothing, with a pending fault.
cudaError_t queue_legacy(device_context& context, std::function<void()> task);
// Queues work on a created stream; a blocking one orders after the legacy stream's queued work,
// which runs first. `upload` says the work is a host-to-device copy.
void queue_on(device_context& context, stream_record* stream, std::function<void()> task,
              bool upload = false);
// Lets every held upload go: what a synchronisation does before it waits, so that it never
// waits for work nothing would start.
void open_held_uploads(device_context& context);
// Moves a fault of asynchronous work into the context's sticky error; returns that error.
cudaError_t settle_faults(device_context& context);
// run_legacy, wait_for_streams, then settle_faults: what a synchronous call on the legacy default
// stream does before its own work, which it must not do when this returns an error.
cudaError_t join_streams(device_context& context, bool blocking_only);
// Whether the test knob drops this kind of wait.
bool wait_dropped(const standin_state& st, dropped_wait kind);

// memory.cpp
bool inside_one(const range_map& ranges, std::uintptr_t begin, size_t count);
// The shadow of [address, address + count) when it lies in one live allocation; an empty
// shadow pointer otherwise.
shadowed_range shadowed(const device_context& context, const void* address, size_t count);
// Unmaps every allocation of the context; false when the system refused one.
bool release_allocations(device_context& context);

// errors.cpp
bool is_known_error(cudaError_t error);
// Errors after which the real runtime refuses all further work in the context.
bool is_sticky(cudaError_t error);

// faults.cpp: counts this call against the armed fault; the error it must fail with, or
// cudaSuccess (with st.corrupt_copy set when the fault corrupts the call's copy). Caller holds
// the lock.
cudaError_t take_fault(standin_state& st, const char* call);
// The byte a corrupting fault flips in a copy of `count` bytes: the middle one, which in a whole
// frame of an odd number of rows lies in the picture's middle row.
inline size_t corrupted_byte(size_t count) { return count / 2; }

// trace.cpp: appends one line to the trace file, when there is one.
void trace(const std::string& line);

// One runtime call: holds the stand-in's lock from start to finish, checks in order what the
// call needs (an injected fault, the driver, a device, the context) and leaves one trace line.
class runtime_call {
public:
    explicit runtime_call(const char* name);
    runtime_call(const runtime_call&) = delete;
    runtime_call& operator=(const runtime_call&) = delete;

    // Arguments for the trace line, printf style.
    void note(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // Only an injected fault.
    cudaError_t enter();
    // An injected fault, then the driver.
    cudaError_t enter_driver();
    // An injected fault, the driver, then the device ordinal.
    cudaError_t enter_device(int ordinal);
    // An injected fault, the current device, its context (created here when missing), then a
    // sticky error of the context.
    cudaError_t enter_context();

    // The current device's context; valid once enter_context succeeded.
    device_context& context();

    // Records a failure as the thread's last error and writes the trace line.
    cudaError_t finish(cudaError_t status);

    standin_state& st;

private:
    std::unique_lock<std::mutex> lock_;
    const char* name_;
    std::string notes_;
};

}  // namespace cuda_standin::internal
