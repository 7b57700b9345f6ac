// Streams: each created one runs its work in order on a worker thread of its own, so work queued
// on two streams overlaps as on a device with copy engines, and only events order it across
// streams. The legacy default stream has no thread: its work waits until a call forces it.
#include <omp.h>

#include <system_error>

#include "standin/state.h"

namespace cuda_standin {
namespace internal {

stream_record::stream_record(unsigned flags, std::shared_ptr<queued_work> work)
    : flags_(flags),
      work_(std::move(work)),
      worker_(&stream_record::run, this, omp_get_max_threads()) {}

stream_record::~stream_record() {
    {
        std::lock_guard<std::mutex> lock(work_->mutex);
        closing_ = true;
    }
    work_->changed.notify_all();
    worker_.join();
}

void stream_record::enqueue(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> lock(work_->mutex);
        queue_.push_back(std::move(task));
    }
    work_->changed.notify_all();
}

void stream_record::run(int threads) {
    // A new thread's kernels would otherwise start the OpenMP runtime's
    // default team, not the one the creating thread was limited to.
    omp_set_num_threads(threads);
    std::unique_lock<std::mutex> lock(work_->mutex);
    for (;;) {
        work_->changed.wait(lock, [this] { return !queue_.empty() || closing_; });
        if (queue_.empty()) {
            return;
        }
        std::function<void()> task = std::move(queue_.front());
        queue_.pop_front();
        if (work_->lost) {
            // The device runs nothing after a fault that corrupts the context.
            work_->changed.notify_all();
            continue;
        }
        busy_ = true;
        lock.unlock();
        task();
        lock.lock();
        busy_ = false;
        work_->changed.notify_all();
    }
}

namespace {

// Every stream of the context, or every blocking one, has run its work; caller holds the Work
// mutex.
bool streams_idle(const device_context& context, bool blocking_only) {
    for (const auto& [handle, stream] : context.streams) {
        if ((!blocking_only || stream->blocking()) && !stream->idle()) {
            return false;
        }
    }
    return true;
}

// Lets the uploads behind these gates go.
void open_gates(queued_work& work, const std::vector<std::shared_ptr<event_state>>& gates) {
    {
        std::lock_guard<std::mutex> lock(work.mutex);
        for (const std::shared_ptr<event_state>& gate : gates) {
            gate->completed = gate->records;
        }
    }
    work.changed.notify_all();
}

// Takes the gates of the uploads held on streams other than `except` (nullptr: all of them).
std::vector<std::shared_ptr<event_state>> take_gates(device_context& context,
                                                     const stream_record* except) {
    std::vector<std::shared_ptr<event_state>> gates;
    auto& held = context.held_uploads;
    for (auto it = held.begin(); it != held.end();) {
        if (it->first != except) {
            gates.push_back(std::move(it->second));
            it = held.erase(it);
        } else {
            ++it;
        }
    }
    return gates;
}

}  // namespace

stream_record* find_stream(device_context& context, cudaStream_t stream, bool* known) {
    *known = true;
    if (stream == nullptr) {
        return nullptr;
    }
    const auto found = context.streams.find(handle_value(stream));
    if (found == context.streams.end()) {
        *known = false;
        return nullptr;
    }
    return found->second.get();
}

void open_held_uploads(device_context& context) {
    if (!context.held_uploads.empty()) {
        open_gates(*context.work, take_gates(context, nullptr));
    }
}

void wait_for_streams(device_context& context, bool blocking_only) {
    open_held_uploads(context);
    std::unique_lock<std::mutex> lock(context.work->mutex);
    context.work->changed.wait(lock, [&] { return streams_idle(context, blocking_only); });
}

void run_legacy(device_context& context) {
    if (context.legacy.empty() && context.late_uploads.empty()) {
        return;
    }
    wait_for_streams(context, true);
    while (!context.legacy.empty()) {
        const std::function<void()> task = std::move(context.legacy.front());
        context.legacy.pop_front();
        {
            // After a fault the device runs nothing more of the context's work.
            std::lock_guard<std::mutex> lock(context.work->mutex);
            if (context.work->lost) {
                context.legacy.clear();
                break;
            }
        }
        task();
    }
    // Uploads whose kernels were let run without them land last.
    for (const std::function<void()>& upload : std::exchange(context.late_uploads, {})) {
        std::lock_guard<std::mutex> lock(context.work->mutex);
        if (!context.work->lost) {
            upload();
        }
    }
    context.work->changed.notify_all();
}

cudaError_t queue_legacy(device_context& context, std::function<void()> task) {
    if (const cudaError_t status = settle_faults(context)) {
        return status;
    }
    context.legacy.push_back(std::move(task));
    return cudaSuccess;
}

void queue_on(device_context& context, stream_record* stream, std::function<void()> task,
              bool upload) {
    if (stream->blocking()) {
        run_legacy(context);
    }
    // With upload waits dropped, this work runs before the uploads held on other streams land,
    // and before this stream's deferred waits.
    std::vector<std::shared_ptr<event_state>> gates = take_gates(context, stream);
    std::vector<std::function<void()>> waits = std::exchange(stream->deferred_waits, {});
    if (!gates.empty() || !waits.empty()) {
        task = [task = std::move(task), gates = std::move(gates), waits = std::move(waits),
                work = context.work] {
            task();
            open_gates(*work, gates);
            for (const std::function<void()>& wait : waits) {
                wait();
            }
        };
    }
    stream->last_is_upload = upload;
    stream->enqueue(std::move(task));
}

cudaError_t settle_faults(device_context& context) {
    std::lock_guard<std::mutex> lock(context.work->mutex);
    if (context.work->fault != cudaSuccess && context.sticky == cudaSuccess) {
        context.sticky = context.work->fault;
    }
    context.work->fault = cudaSuccess;
    return context.sticky;
}

cudaError_t join_streams(device_context& context, bool blocking_only) {
    run_legacy(context);
    wait_for_streams(context, blocking_only);
    return settle_faults(context);
}

bool wait_dropped(const standin_state& st, dropped_wait kind) { return st.knobs.dropped == kind; }

}  // namespace internal

namespace {

using internal::handle_value;
using internal::runtime_call;
using internal::trace_number;

// The stream of a call that needs a created one or the legacy default stream (nullptr);
// *status says why there is none.
internal::stream_record* stream_of(runtime_call& call, cudaStream_t stream, cudaError_t* status) {
    call.note("stream %ju", trace_number(stream));
    *status = call.enter_context();
    if (*status != cudaSuccess) {
        return nullptr;
    }
    bool known = false;
    internal::stream_record* found = internal::find_stream(call.context(), stream, &known);
    if (!known) {
        *status = cudaErrorInvalidResourceHandle;
    }
    return found;
}

}  // namespace

cudaError_t cudaStreamCreateWithFlags(cudaStream_t* stream, unsigned int flags) {
    runtime_call call("cudaStreamCreateWithFlags");
    call.note("flags 0x%x", flags);
    if (const cudaError_t status = call.enter_context()) {
        return call.finish(status);
    }
    if (stream == nullptr || (flags & ~cudaStreamNonBlocking) != 0) {
        return call.finish(cudaErrorInvalidValue);
    }
    internal::device_context& context = call.context();
    std::shared_ptr<internal::stream_record> created;
    try {
        created = std::make_shared<internal::stream_record>(flags, context.work);
    } catch (const std::system_error&) {
        return call.finish(cudaErrorMemoryAllocation);  // no thread for its worker
    }
    const std::uintptr_t handle = call.st.next_stream++;
    context.streams.emplace(handle, std::move(created));
    *stream = reinterpret_cast<cudaStream_t>(handle);  // NOLINT(performance-no-int-to-ptr)
    call.note("stream %ju", static_cast<uintmax_t>(handle));
    return call.finish(cudaSuccess);
}

cudaError_t cudaStreamDestroy(cudaStream_t stream) {
    runtime_call call("cudaStreamDestroy");
    call.note("stream %ju", trace_number(stream));
    if (const cudaError_t status = call.enter_context()) {
        return call.finish(status);
    }
    auto& streams = call.context().streams;
    const auto found = streams.find(handle_value(stream));
    if (found == streams.end()) {
        return call.finish(cudaErrorInvalidResourceHandle);
    }
    // The device finishes the stream's work before releasing it; here the worker does so
    // before the call returns.
    internal::open_held_uploads(call.context());
    streams.erase(found);
    return call.finish(internal::settle_faults(call.context()));
}

cudaError_t cudaStreamSynchronize(cudaStream_t stream) {
    runtime_call call("cudaStreamSynchronize");
    cudaError_t status = cudaSuccess;
    internal::stream_record* found = stream_of(call, stream, &status);
    if (status != cudaSuccess) {
        return call.finish(status);
    }
    if (!internal::wait_dropped(call.st, dropped_wait::synchronisations)) {
        internal::device_context& context = call.context();
        internal::open_held_uploads(context);
        if (found == nullptr) {
            internal::run_legacy(context);
        } else {
            std::unique_lock<std::mutex> lock(context.work->mutex);
            context.work->changed.wait(lock, [found] { return found->idle(); });
        }
    }
    return call.finish(internal::settle_faults(call.context()));
}

cudaError_t cudaStreamWaitEvent(cudaStream_t stream, cudaEvent_t event, unsigned int flags) {
    runtime_call call("cudaStreamWaitEvent");
    call.note("event %ju flags 0x%x", trace_number(event), flags);
    cudaError_t status = cudaSuccess;
    internal::stream_record* found = stream_of(call, stream, &status);
    if (status != cudaSuccess) {
        return call.finish(status);
    }
    if (flags != 0) {
        return call.finish(cudaErrorInvalidValue);
    }
    internal::device_context& context = call.context();
    const auto known = context.events.find(handle_value(event));
    if (known == context.events.end()) {
        return call.finish(cudaErrorInvalidResourceHandle);
    }
    const std::shared_ptr<internal::event_state> waited = known->second;
    unsigned long long record = 0;
    {
        std::lock_guard<std::mutex> lock(context.work->mutex);
        record = waited->records;
    }
    // An event never recorded has nothing to wait for.
    if (record == 0 || internal::wait_dropped(call.st, dropped_wait::stream_waits)) {
        return call.finish(cudaSuccess);
    }
    const std::shared_ptr<internal::queued_work> work = context.work;
    const auto wait = [work, waited, record] {
        std::unique_lock<std::mutex> lock(work->mutex);
        work->changed.wait(lock, [&] { return waited->completed >= record || work->lost; });
    };
    if (found == nullptr) {
        return call.finish(internal::queue_legacy(context, wait));
    }
    if (waited->after_upload && internal::wait_dropped(call.st, dropped_wait::upload_waits)) {
        found->deferred_waits.push_back(wait);
        return call.finish(cudaSuccess);
    }
    // The record waited for may itself be queued on the legacy stream.
    internal::run_legacy(context);
    found->enqueue(wait);
    return call.finish(cudaSuccess);
}

void delay_next_upload(unsigned ms) {
    internal::standin_state& st = internal::state();
    std::lock_guard<std::mutex> lock(st.mutex);
    st.knobs.next_upload_delay_ms = ms;
}

void delay_next_memset(unsigned ms) {
    internal::standin_state& st = internal::state();
    std::lock_guard<std::mutex> lock(st.mutex);
    st.knobs.next_memset_delay_ms = ms;
}

void land_default_stream_after_next_kernel() {
    internal::standin_state& st = internal::state();
    std::lock_guard<std::mutex> lock(st.mutex);
    st.knobs.default_stream_after_next_kernel = true;
}

void drop_waits(dropped_wait kind) {
    internal::standin_state& st = internal::state();
    std::lock_guard<std::mutex> lock(st.mutex);
    st.knobs.dropped = kind;
}

}  // namespace cuda_standin
