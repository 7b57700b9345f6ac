// Injected faults: the n-th call of one runtime function fails with a chosen error.
#include <climits>
#include <cstdlib>
#include <string>

#include "common/test_hooks.h"
#include "standin/state.h"

namespace cuda_standin {
namespace {

// Runtime functions a fault can be injected into: every call that returns a status of its
// own (the last-error and error-text calls only report).
constexpr const char* fault_calls[] = {
    "cudaDriverGetVersion",
    "cudaGetDeviceCount",
    "cudaSetDevice",
    "cudaGetDevice",
    "cudaInitDevice",
    "cudaDeviceGetAttribute",
    "cudaGetDeviceProperties",
    "cudaDeviceGetPCIBusId",
    "cudaDeviceSetCacheConfig",
    "cudaMalloc",
    "cudaFree",
    "cudaMemcpy",
    "cudaMemcpyAsync",
    "cudaMemset",
    "cudaMemcpyFromSymbol",
    "cudaHostRegister",
    "cudaHostUnregister",
    "cudaFuncGetAttributes",
    "cudaLaunchKernel",
    "cudaEventCreate",
    "cudaEventRecord",
    "cudaEventSynchronize",
    "cudaEventElapsedTime",
    "cudaEventDestroy",
    "cudaStreamCreateWithFlags",
    "cudaStreamDestroy",
    "cudaStreamSynchronize",
    "cudaStreamWaitEvent",
    "cudaDeviceSynchronize",
    "cudaDeviceReset",
};

// Exact, case-sensitive match against each entry of fault_calls, so a name that still carries a
// "#" or "=" suffix, or an empty name, is not found.
bool is_fault_call(const std::string& name) {
    for (const char* call : fault_calls) {
        if (name == call) {
            return true;
        }
    }
    return false;
}

// Parses a positive decimal number that fits `limit`; false on anything else.
bool parse_number(const std::string& text, unsigned long limit, unsigned long* value) {
    // Ten digits at most keeps the value below ten billion before it is compared with limit. "0"
    // and "000" are refused as zero, "007" gives 7, and a sign, a space or empty text fails.
    // *value is written only on success.
    if (text.empty() || text.size() > 10) {
        return false;
    }
    unsigned long result = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        result = result * 10 + static_cast<unsigned long>(c - '0');
    }
    if (result == 0 || result > limit) {
        return false;
    }
    *value = result;
    return true;
}

// Stores reason only when the caller passed somewhere to put it, and always yields false, so a
// caller can return it directly.
bool refuse(const char** why, const char* reason) {
    if (why != nullptr) {
        *why = reason;
    }
    return false;
}

}  // namespace

namespace internal {

// Each call of the armed name counts remaining down, and the call that brings it to zero fires.
// With occurrence 3, the first two matching calls leave 2 and 1 and succeed, and the third reaches
// 0 and gets the error. Afterwards remaining stays 0, so later calls succeed. Testing remaining
// first keeps the decrement from wrapping below zero.
cudaError_t take_fault(standin_state& st, const char* call) {
    armed_fault& fault = st.fault;
    if (fault.remaining == 0 || fault.call != call || --fault.remaining != 0) {
        return cudaSuccess;
    }
    // A corrupting fault does not fail the call; it only sets corrupt_copy for the copy code to
    // act on.
    if (fault.corrupts) {
        st.corrupt_copy = true;
        return cudaSuccess;
    }
    // A fault of the kind that corrupts a context stays with the current device's context.
    const auto ordinal = static_cast<size_t>(current_device());
    // The ordinal test skips the context when the current device has none. The lost flag is set
    // under the work mutex, and waiters are woken after that mutex is released.
    if (is_sticky(fault.error) && ordinal < st.contexts.size()) {
        device_context& context = st.contexts[ordinal];
        context.sticky = fault.error;
        {
            std::lock_guard<std::mutex> lock(context.work->mutex);
            context.work->lost = true;
        }
        context.work->changed.notify_all();
    }
    return fault.error;
}

}  // namespace internal

// Only one fault is armed at a time: this replaces any earlier one, under the state mutex. An
// occurrence of 0 leaves remaining at 0, so the fault never fires and unfired_fault reports
// nothing.
void inject_fault(const char* call_name, unsigned occurrence, cudaError_t error) {
    internal::standin_state& st = internal::state();
    std::lock_guard<std::mutex> lock(st.mutex);
    st.fault = internal::armed_fault{call_name, occurrence, occurrence, error};
}

bool unfired_fault(std::string* description) {
    internal::standin_state& st = internal::state();
    std::lock_guard<std::mutex> lock(st.mutex);
    const internal::armed_fault& fault = st.fault;
    if (fault.remaining == 0) {
        return false;
    }
    // The number of matching calls seen so far. With occurrence 3 and remaining 2 the text reads
    // "cudaMalloc#3 never fired: the run made 1 such call". description is written only when true
    // is returned.
    const unsigned made = fault.occurrence - fault.remaining;
    *description = fault.call + "#" + std::to_string(fault.occurrence) +
                   " never fired: the run made " +
                   (made == 0 ? std::string("no such call")
                              : std::to_string(made) + (made == 1 ? " such call" : " such calls"));
    return true;
}

void clear_faults() {
    internal::standin_state& st = internal::state();
    std::lock_guard<std::mutex> lock(st.mutex);
    st.fault = internal::armed_fault{};
}

// Reads CALL[#N][=CODE] or CALL[#N]=corrupt. The first '=' ends the head, and '#' is looked for
// only before it. An unset value arms nothing and succeeds. Every refusal returns before the state
// is touched, so an earlier fault stays armed.
bool inject_fault_from_env(const char** why) {
    const char* value = test_standin_fault();
    if (value == nullptr) {
        return true;
    }
    const std::string text = value;
    const size_t code_at = text.find('=');
    const std::string head = text.substr(0, code_at);
    const size_t count_at = head.find('#');
    const std::string call = head.substr(0, count_at);
    if (!is_fault_call(call)) {
        return refuse(why, "unknown runtime call");
    }
    // N defaults to 1; bounding it by UINT_MAX keeps the casts to unsigned exact.
    unsigned long occurrence = 1;
    if (count_at != std::string::npos &&
        !parse_number(head.substr(count_at + 1), UINT_MAX, &occurrence)) {
        return refuse(why, "occurrence is not a positive number");
    }
    if (code_at != std::string::npos && text.substr(code_at + 1) == "corrupt") {
        if (call != "cudaMemcpy" && call != "cudaMemcpyAsync") {
            return refuse(why, "only a copy can be corrupted");
        }
        internal::standin_state& st = internal::state();
        std::lock_guard<std::mutex> lock(st.mutex);
        const auto count = static_cast<unsigned>(occurrence);
        st.fault = internal::armed_fault{call, count, count, cudaSuccess, true};
        return true;
    }
    // Without "=CODE", cudaMalloc fails with cudaErrorMemoryAllocation and any other call fails
    // with cudaErrorInvalidValue. An empty or non-numeric code after '=' is refused.
    unsigned long code = call == "cudaMalloc" ? cudaErrorMemoryAllocation : cudaErrorInvalidValue;
    if (code_at != std::string::npos &&
        (!parse_number(text.substr(code_at + 1), INT_MAX, &code) ||
         !internal::is_known_error(static_cast<cudaError_t>(code)))) {
        return refuse(why, "error code is not a known CUDA error");
    }
    inject_fault(call.c_str(), static_cast<unsigned>(occurrence), static_cast<cudaError_t>(code));
    return true;
}

}  // namespace cuda_standin
