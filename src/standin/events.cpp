// Events. Every stand-in call is synchronous, so an event completes as it is recorded and
// holds the steady clock's time at that moment.
#include "standin/state.h"

namespace cuda_standin {
namespace {

using internal::Call;

std::uintptr_t handle_value(cudaEvent_t event) { return reinterpret_cast<std::uintptr_t>(event); }

// The event behind a handle in the current context, or nullptr: unknown, destroyed, or from a
// context a reset has since destroyed.
internal::Event* find_event(Call& call, cudaEvent_t event) {
    auto& events = call.context().events;
    const auto found = events.find(handle_value(event));
    return found != events.end() ? &found->second : nullptr;
}

cudaError_t create_event(const char* name, cudaEvent_t* event, unsigned flags) {
    Call call(name);
    call.note("flags 0x%x", flags);
    if (const cudaError_t status = call.enter_context()) {
        return call.finish(status);
    }
    const unsigned known = cudaEventBlockingSync | cudaEventDisableTiming | cudaEventInterprocess;
    const bool interprocess_untimed =
        (flags & cudaEventInterprocess) == 0 || (flags & cudaEventDisableTiming) != 0;
    if (event == nullptr || (flags & ~known) != 0 || !interprocess_untimed) {
        return call.finish(cudaErrorInvalidValue);
    }
    const std::uintptr_t handle = call.st.next_event++;
    call.context().events.emplace(handle, internal::Event{flags, false, {}});
    *event = reinterpret_cast<cudaEvent_t>(handle);  // NOLINT(performance-no-int-to-ptr)
    call.note("event %ju", static_cast<uintmax_t>(handle));
    return call.finish(cudaSuccess);
}

// cudaEventQuery and cudaEventSynchronize: an event has no work outstanding
// here, recorded or not, so both only check the handle.
cudaError_t check_event(const char* name, cudaEvent_t event) {
    Call call(name);
    call.note("event %ju", static_cast<uintmax_t>(handle_value(event)));
    if (const cudaError_t status = call.enter_context()) {
        return call.finish(status);
    }
    return call.finish(find_event(call, event) != nullptr ? cudaSuccess
                                                          : cudaErrorInvalidResourceHandle);
}

}  // namespace

cudaError_t cudaEventCreate(cudaEvent_t* event) {
    return create_event("cudaEventCreate", event, cudaEventDefault);
}

cudaError_t cudaEventCreateWithFlags(cudaEvent_t* event, unsigned int flags) {
    return create_event("cudaEventCreateWithFlags", event, flags);
}

cudaError_t cudaEventRecord(cudaEvent_t event, cudaStream_t stream) {
    Call call("cudaEventRecord");
    call.note("event %ju", static_cast<uintmax_t>(handle_value(event)));
    if (const cudaError_t status = call.enter_context()) {
        return call.finish(status);
    }
    internal::Event* found = find_event(call, event);
    // The stand-in has only the default stream.
    if (found == nullptr || stream != nullptr) {
        return call.finish(cudaErrorInvalidResourceHandle);
    }
    found->recorded = true;
    found->when = std::chrono::steady_clock::now();
    return call.finish(cudaSuccess);
}

cudaError_t cudaEventQuery(cudaEvent_t event) { return check_event("cudaEventQuery", event); }

cudaError_t cudaEventSynchronize(cudaEvent_t event) {
    return check_event("cudaEventSynchronize", event);
}

cudaError_t cudaEventElapsedTime(float* ms, cudaEvent_t start, cudaEvent_t end) {
    Call call("cudaEventElapsedTime");
    call.note("events %ju %ju", static_cast<uintmax_t>(handle_value(start)),
              static_cast<uintmax_t>(handle_value(end)));
    if (const cudaError_t status = call.enter_context()) {
        return call.finish(status);
    }
    if (ms == nullptr) {
        return call.finish(cudaErrorInvalidValue);
    }
    const internal::Event* first = find_event(call, start);
    const internal::Event* last = find_event(call, end);
    // Never recorded, or created without timing: nothing to measure from, as the runtime says.
    const auto timed = [](const internal::Event* e) {
        return e != nullptr && e->recorded && (e->flags & cudaEventDisableTiming) == 0;
    };
    if (!timed(first) || !timed(last)) {
        return call.finish(cudaErrorInvalidResourceHandle);
    }
    *ms = std::chrono::duration<float, std::milli>(last->when - first->when).count();
    return call.finish(cudaSuccess);
}

cudaError_t cudaEventDestroy(cudaEvent_t event) {
    Call call("cudaEventDestroy");
    call.note("event %ju", static_cast<uintmax_t>(handle_value(event)));
    if (const cudaError_t status = call.enter_context()) {
        return call.finish(status);
    }
    if (call.context().events.erase(handle_value(event)) == 0) {
        return call.finish(cudaErrorInvalidResourceHandle);
    }
    return call.finish(cudaSuccess);
}

}  // namespace cuda_standin
