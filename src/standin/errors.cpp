#include "standin/state.h"

namespace cuda_standin {
namespace {

// Names and texts as the real runtime reports them, and whether the error corrupts the
// context (the runtime's documentation says the process must be relaunched; a device reset is
// what clears it here).
struct ErrorText {
    cudaError_t code;
    const char* name;
    const char* text;
    bool sticky;
};

constexpr ErrorText error_texts[] = {
    {cudaSuccess, "cudaSuccess", "no error", false},
    {cudaErrorInvalidValue, "cudaErrorInvalidValue", "invalid argument", false},
    {cudaErrorMemoryAllocation, "cudaErrorMemoryAllocation", "out of memory", false},
    {cudaErrorInitializationError, "cudaErrorInitializationError", "initialization error", false},
    {cudaErrorInvalidConfiguration, "cudaErrorInvalidConfiguration",
     "invalid configuration argument", false},
    {cudaErrorInvalidSymbol, "cudaErrorInvalidSymbol", "invalid device symbol", false},
    {cudaErrorInvalidDevicePointer, "cudaErrorInvalidDevicePointer", "invalid device pointer",
     false},
    {cudaErrorInvalidMemcpyDirection, "cudaErrorInvalidMemcpyDirection",
     "invalid copy direction for memcpy", false},
    {cudaErrorInsufficientDriver, "cudaErrorInsufficientDriver",
     "CUDA driver version is insufficient for CUDA runtime version", false},
    {cudaErrorDevicesUnavailable, "cudaErrorDevicesUnavailable",
     "CUDA-capable device(s) is/are busy or unavailable", false},
    {cudaErrorInvalidDeviceFunction, "cudaErrorInvalidDeviceFunction", "invalid device function",
     false},
    {cudaErrorNoDevice, "cudaErrorNoDevice", "no CUDA-capable device is detected", false},
    {cudaErrorInvalidDevice, "cudaErrorInvalidDevice", "invalid device ordinal", false},
    {cudaErrorContained, "cudaErrorContained",
     "Invalid access of peer GPU memory over nvlink or a hardware error", true},
    {cudaErrorInvalidResourceHandle, "cudaErrorInvalidResourceHandle", "invalid resource handle",
     false},
    {cudaErrorNotReady, "cudaErrorNotReady", "device not ready", false},
    {cudaErrorIllegalAddress, "cudaErrorIllegalAddress", "an illegal memory access was encountered",
     true},
    {cudaErrorLaunchTimeout, "cudaErrorLaunchTimeout", "the launch timed out and was terminated",
     true},
    {cudaErrorAssert, "cudaErrorAssert", "device-side assert triggered", true},
    {cudaErrorHostMemoryAlreadyRegistered, "cudaErrorHostMemoryAlreadyRegistered",
     "part or all of the requested memory range is already mapped", false},
    {cudaErrorHostMemoryNotRegistered, "cudaErrorHostMemoryNotRegistered",
     "pointer does not correspond to a registered memory region", false},
    {cudaErrorHardwareStackError, "cudaErrorHardwareStackError", "hardware stack error", true},
    {cudaErrorIllegalInstruction, "cudaErrorIllegalInstruction",
     "an illegal instruction was encountered", true},
    {cudaErrorMisalignedAddress, "cudaErrorMisalignedAddress", "misaligned address", true},
    {cudaErrorInvalidAddressSpace, "cudaErrorInvalidAddressSpace",
     "operation not supported on global/shared address space", true},
    {cudaErrorInvalidPc, "cudaErrorInvalidPc", "invalid program counter", true},
    {cudaErrorLaunchFailure, "cudaErrorLaunchFailure", "unspecified launch failure", true},
    {cudaErrorTensorMemoryLeak, "cudaErrorTensorMemoryLeak", "tensor memory not completely freed",
     true},
    {cudaErrorNotPermitted, "cudaErrorNotPermitted", "operation not permitted", false},
    {cudaErrorNotSupported, "cudaErrorNotSupported", "operation not supported", false},
    {cudaErrorSystemDriverMismatch, "cudaErrorSystemDriverMismatch",
     "system has unsupported display driver / cuda driver combination", false},
    {cudaErrorExternalDevice, "cudaErrorExternalDevice",
     "an async error has occured in external entity outside of CUDA", true},
    {cudaErrorUnknown, "cudaErrorUnknown", "unknown error", false},
};

constexpr const char* unrecognized_error = "unrecognized error code";

const ErrorText* find_error(cudaError_t error) {
    for (const ErrorText& entry : error_texts) {
        if (entry.code == error) {
            return &entry;
        }
    }
    return nullptr;
}

}  // namespace

const char* cudaGetErrorString(cudaError_t error) {
    const ErrorText* entry = find_error(error);
    return entry != nullptr ? entry->text : unrecognized_error;
}

const char* cudaGetErrorName(cudaError_t error) {
    const ErrorText* entry = find_error(error);
    return entry != nullptr ? entry->name : unrecognized_error;
}

const std::vector<cudaError_t>& known_errors() {
    static const std::vector<cudaError_t> codes = [] {
        std::vector<cudaError_t> list;
        for (const ErrorText& entry : error_texts) {
            list.push_back(entry.code);
        }
        return list;
    }();
    return codes;
}

namespace internal {

bool is_known_error(cudaError_t error) { return find_error(error) != nullptr; }

bool is_sticky(cudaError_t error) {
    const ErrorText* entry = find_error(error);
    return entry != nullptr && entry->sticky;
}

}  // namespace internal
}  // namespace cuda_standin
