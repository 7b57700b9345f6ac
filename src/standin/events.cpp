// Events. A record on a created stream completes when the stream's worker reaches it; one on
// the legacy default stream when a call forces that stream's queued work to run. An elapsed time
// forces nothing: while a record is queued the answer is cudaErrorNotReady. A completed event
// holds the steady clock's time of its completion.
#include "standin/state.h"

namespace cuda_standin {
namespace {

using internal::handle_value;
using internal::runtime_call;
using internal::trace_number;

// The event behind a handle in the current context, or nullptr: unknown, destroyed, or from a
// context a reset has since destroyed.
std::shared_ptr<internal::event_state> find_event(runtime_call& call, cudaEvent_t event) {
    auto& events = call.context().events;
    const auto found = events.find(handle_value(event));
    return found != events.end() ? found->second : nullptr;
}

// Every record of the event has completed; caller holds the queued_work mutex.
bool complete(const internal::event_state& event) { return event.completed == event.records; }

}  // namespace

cudaError_t cudaEventCreate(cudaEvent_t* event) {
    runtime_call call("cudaEventCreate");
    if (const cudaError_t status = call.enter_context()) {
        return call.finish(status);
    }
    if (event == nullptr) {
        return call.finish(cudaErrorInvalidValue);
    }
    const std::uintptr_t handle = call.st.next_event++;
    call.context().events.emplace(handle, std::make_shared<internal::event_state>());
    *event = reinterpret_cast<cudaEvent_t>(handle);  // NOLINT(performance-no-int-to-ptr)
    call.note("event %ju", static_cast<uintmax_t>(handle));
    return call.finish(cudaSuccess);
}

cudaError_t cudaEventRecord(cudaEvent_t event, cudaStream_t stream) {
    runtime_call call("cudaEventRecord");
    call.note("event %ju stream %ju", trace_number(event), trace_number(stream));
    if (const cudaError_t status = call.enter_context()) {
        return call.finish(status);
    }
    internal::device_context& context = call.context();
    const std::shared_ptr<internal::event_state> found = find_event(call, event);
    bool known = false;
    internal::stream_record* on = internal::find_stream(context, stream, &known);
    if (found == nullptr || !known) {
        return call.finish(cudaErrorInvalidResourceHandle);
    }
    // A record the legacy default stream cannot make leaves the event as it was.
    if (on == nullptr) {
        if (const cudaError_t status = internal::settle_faults(context)) {
            return call.finish(status);
        }
    }
    const std::shared_ptr<internal::queued_work> work = context.work;
    found->after_upload = on != nullptr && on->last_is_upload;
    unsigned long long record = 0;
    {
        std::lock_guard<std::mutex> lock(work->mutex);
        record = ++found->records;
    }
    const auto completion = [work, found, record] {
        {
            std::lock_guard<std::mutex> lock(work->mutex);
            if (record > found->completed) {
                found->completed = record;
                found->when = std::chrono::steady_clock::now();
            }
        }
        work->changed.notify_all();
    };
    if (on == nullptr) {
        return call.finish(internal::queue_legacy(context, completion));
    }
    internal::queue_on(context, on, completion);
    return call.finish(cudaSuccess);
}

// Waits until the event's last record has completed; an event never recorded counts as
// complete.
cudaError_t cudaEventSynchronize(cudaEvent_t event) {
    runtime_call call("cudaEventSynchronize");
    call.note("event %ju", trace_number(event));
    if (const cudaError_t status = call.enter_context()) {
        return call.finish(status);
    }
    const std::shared_ptr<internal::event_state> found = find_event(call, event);
    if (found == nullptr) {
        return call.finish(cudaErrorInvalidResourceHandle);
    }
    internal::queued_work& work = *call.context().work;
    const bool waits = !internal::wait_dropped(call.st, dropped_wait::synchronisations);
    if (waits) {
        internal::open_held_uploads(call.context());
        internal::run_legacy(call.context());
    }
    bool done = false;
    {
        std::unique_lock<std::mutex> lock(work.mutex);
        if (waits) {
            // A fault may have dropped the record's work.
            work.changed.wait(lock, [&] { return complete(*found) || work.lost; });
        }
        done = complete(*found);
    }
    if (const cudaError_t fault = internal::settle_faults(call.context())) {
        return call.finish(fault);
    }
    return call.finish(done ? cudaSuccess : cudaErrorNotReady);
}

cudaError_t cudaEventElapsedTime(float* ms, cudaEvent_t start, cudaEvent_t end) {
    runtime_call call("cudaEventElapsedTime");
    call.note("events %ju %ju", trace_number(start), trace_number(end));
    if (const cudaError_t status = call.enter_context()) {
        return call.finish(status);
    }
    if (ms == nullptr) {
        return call.finish(cudaErrorInvalidValue);
    }
    const std::shared_ptr<internal::event_state> first = find_event(call, start);
    const std::shared_ptr<internal::event_state> last = find_event(call, end);
    std::lock_guard<std::mutex> lock(call.context().work->mutex);
    // Never recorded: nothing to measure from, as the runtime says.
    const auto timed = [](const internal::event_state* e) {
        return e != nullptr && e->records != 0;
    };
    if (!timed(first.get()) || !timed(last.get())) {
        return call.finish(cudaErrorInvalidResourceHandle);
    }
    if (!complete(*first) || !complete(*last)) {
        return call.finish(cudaErrorNotReady);
    }
    *ms = std::chrono::duration<float, std::milli>(last->when - first->when).count();
    return call.finish(cudaSuccess);
}

cudaError_t cudaEventDestroy(cudaEvent_t event) {
    runtime_call call("cudaEventDestroy");
    call.note("event %ju", trace_number(event));
    if (const cudaError_t status = call.enter_context()) {
        return call.finish(status);
    }
    if (call.context().events.erase(handle_value(event)) == 0) {
        return call.finish(cudaErrorInvalidResourceHandle);
    }
    return call.finish(cudaSuccess);
}

}  // namespace cuda_standin
