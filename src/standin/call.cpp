#include <cstdarg>
#include <cstdio>

#include "standin/state.h"

namespace cuda_standin::internal {

standin_state::standin_state() { install_machine(*this, default_machine()); }

standin_state& state() {
    static standin_state instance;
    return instance;
}

int& current_device() {
    // Per host thread, so a thread that never sets a device works on device 0.
    thread_local int ordinal = 0;
    return ordinal;
}

cudaError_t& last_error() {
    thread_local cudaError_t error = cudaSuccess;
    return error;
}

runtime_call::runtime_call(const char* name) : st(state()), lock_(st.mutex), name_(name) {}

void runtime_call::note(const char* format, ...) {
    char text[160];
    va_list args;
    va_start(args, format);
    // vsnprintf cuts text past 159 characters; a failed or empty format adds nothing.
    const int length = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (length > 0) {
        notes_ += ' ';
        notes_ += text;
    }
}

cudaError_t runtime_call::enter() { return take_fault(st, name_); }

cudaError_t runtime_call::enter_driver() {
    if (const cudaError_t status = enter()) {
        return status;
    }
    return driver_status(st);
}

cudaError_t runtime_call::enter_device(int ordinal) {
    if (const cudaError_t status = enter()) {
        return status;
    }
    return device_status(st, ordinal);
}

// The context is created lazily here, then an asynchronous fault already raised in it is reported.
cudaError_t runtime_call::enter_context() {
    if (const cudaError_t status = enter_device(current_device())) {
        return status;
    }
    if (const cudaError_t status = create_context(st, current_device())) {
        return status;
    }
    return settle_faults(context());
}

device_context& runtime_call::context() {
    return st.contexts[static_cast<size_t>(current_device())];
}

cudaError_t runtime_call::finish(cudaError_t status) {
    // A corruption armed for a copy this call did not make goes with it.
    st.corrupt_copy = false;
    // A successful call leaves an earlier error in place, so cudaGetLastError still returns it.
    if (status != cudaSuccess) {
        last_error() = status;
    }
    trace(std::string(name_) + notes_ + " -> " + cudaGetErrorName(status));
    return status;
}

}  // namespace cuda_standin::internal
