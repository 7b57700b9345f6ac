/*
 * Maps runtime error codes to their reported names and texts through one constant table, and
 * answers whether a code is in that table and whether it is sticky. Every lookup goes through
 * find_error, a linear scan that returns the first matching row or nullptr. As a result, the
 * string functions, known_errors and the internal predicates all agree on the same set of codes. A
 * code absent from the table gets a fixed fallback string for both its name and its text, and
 * counts as neither known nor sticky.
 */
#include "standin/state.h"

namespace cuda_standin {
namespace {

// Names and texts as the real runtime reports them, and whether the error corrupts the
// context (the runtime's documentation says the process must be relaunched: a device reset
// keeps it, and only set_machine, a new process, clears it).
struct error_text {
    cudaError_t code;
    // True marks a context-corrupting error; is_sticky reports exactly this flag for a code that
    // has a row.
    bool sticky;
    const char* name;
    const char* text;
};

// Row order matters in two ways: known_errors lists codes in this order, and if a code appeared
// twice the first row would win. Lookups scan linearly, so their cost grows with the number of
// rows.
constexpr error_text error_texts[] = {
    {cudaSuccess, false, "cudaSuccess", "no error"},
    {cudaErrorInvalidValue, false, "cudaErrorInvalidValue", "invalid argument"},
    {cudaErrorMemoryAllocation, false, "cudaErrorMemoryAllocation", "out of memory"},
    {cudaErrorInitializationError, false, "cudaErrorInitializationError", "initialization error"},
    {cudaErrorInvalidConfiguration, false, "cudaErrorInvalidConfiguration",
     "invalid configuration argument"},
    {cudaErrorInvalidSymbol, false, "cudaErrorInvalidSymbol", "invalid device symbol"},
    {cudaErrorInvalidDevicePointer, false, "cudaErrorInvalidDevicePointer",
     "invalid device pointer"},
    {cudaErrorInvalidMemcpyDirection, false, "cudaErrorInvalidMemcpyDirection",
     "invalid copy direction for memcpy"},
    {cudaErrorInsufficientDriver, false, "cudaErrorInsufficientDriver",
     "CUDA driver version is insufficient for CUDA runtime version"},
    {cudaErrorDevicesUnavailable, false, "cudaErrorDevicesUnavailable",
     "CUDA-capable device(s) is/are busy or unavailable"},
    {cudaErrorInvalidDeviceFunction, false, "cudaErrorInvalidDeviceFunction",
     "invalid device function"},
    {cudaErrorNoDevice, false, "cudaErrorNoDevice", "no CUDA-capable device is detected"},
    {cudaErrorInvalidDevice, false, "cudaErrorInvalidDevice", "invalid device ordinal"},
    {cudaErrorNoKernelImageForDevice, false, "cudaErrorNoKernelImageForDevice",
     "no kernel image is available for execution on the device"},
    {cudaErrorUnsupportedPtxVersion, false, "cudaErrorUnsupportedPtxVersion",
     "the provided PTX was compiled with an unsupported toolchain."},
    {cudaErrorContained, true, "cudaErrorContained",
     "Invalid access of peer GPU memory over nvlink or a hardware error"},
    {cudaErrorInvalidResourceHandle, false, "cudaErrorInvalidResourceHandle",
     "invalid resource handle"},
    {cudaErrorNotReady, false, "cudaErrorNotReady", "device not ready"},
    {cudaErrorIllegalAddress, true, "cudaErrorIllegalAddress",
     "an illegal memory access was encountered"},
    {cudaErrorLaunchTimeout, true, "cudaErrorLaunchTimeout",
     "the launch timed out and was terminated"},
    {cudaErrorAssert, true, "cudaErrorAssert", "device-side assert triggered"},
    {cudaErrorHostMemoryAlreadyRegistered, false, "cudaErrorHostMemoryAlreadyRegistered",
     "part or all of the requested memory range is already mapped"},
    {cudaErrorHostMemoryNotRegistered, false, "cudaErrorHostMemoryNotRegistered",
     "pointer does not correspond to a registered memory region"},
    {cudaErrorHardwareStackError, true, "cudaErrorHardwareStackError", "hardware stack error"},
    {cudaErrorIllegalInstruction, true, "cudaErrorIllegalInstruction",
     "an illegal instruction was encountered"},
    {cudaErrorMisalignedAddress, true, "cudaErrorMisalignedAddress", "misaligned address"},
    {cudaErrorInvalidAddressSpace, true, "cudaErrorInvalidAddressSpace",
     "operation not supported on global/shared address space"},
    {cudaErrorInvalidPc, true, "cudaErrorInvalidPc", "invalid program counter"},
    {cudaErrorLaunchFailure, true, "cudaErrorLaunchFailure", "unspecified launch failure"},
    {cudaErrorTensorMemoryLeak, true, "cudaErrorTensorMemoryLeak",
     "tensor memory not completely freed"},
    {cudaErrorNotPermitted, false, "cudaErrorNotPermitted", "operation not permitted"},
    {cudaErrorNotSupported, false, "cudaErrorNotSupported", "operation not supported"},
    {cudaErrorSystemDriverMismatch, false, "cudaErrorSystemDriverMismatch",
     "system has unsupported display driver / cuda driver combination"},
    {cudaErrorExternalDevice, true, "cudaErrorExternalDevice",
     "an async error has occured in external entity outside of CUDA"},
    {cudaErrorUnknown, false, "cudaErrorUnknown", "unknown error"},
};

// Shared by cudaGetErrorString and cudaGetErrorName, so for an unrecognized code the name and the
// text are the same string.
constexpr const char* unrecognized_error = "unrecognized error code";

// Returns a pointer into the static table, so the name and text it leads to stay valid for the
// life of the program; nullptr means the code has no row.
const error_text* find_error(cudaError_t error) {
    for (const error_text& entry : error_texts) {
        if (entry.code == error) {
            return &entry;
        }
    }
    return nullptr;
}

}  // namespace

// For example, cudaErrorInvalidValue yields "invalid argument", while a code with no row yields
// the fallback string.
const char* cudaGetErrorString(cudaError_t error) {
    const error_text* entry = find_error(error);
    return entry != nullptr ? entry->text : unrecognized_error;
}

const char* cudaGetErrorName(cudaError_t error) {
    const error_text* entry = find_error(error);
    return entry != nullptr ? entry->name : unrecognized_error;
}

// Builds the list once, on the first call, in table order with cudaSuccess first. A function-local
// static is initialised once even if threads race on the first call, and the returned reference
// stays valid afterwards.
const std::vector<cudaError_t>& known_errors() {
    static const std::vector<cudaError_t> codes = [] {
        std::vector<cudaError_t> list;
        for (const error_text& entry : error_texts) {
            list.push_back(entry.code);
        }
        return list;
    }();
    return codes;
}

namespace internal {

// Uses the same test the string functions apply before falling back, so a known code always has
// its own name and text.
bool is_known_error(cudaError_t error) { return find_error(error) != nullptr; }

bool is_sticky(cudaError_t error) {
    const error_text* entry = find_error(error);
    // A code with no row is reported as not sticky, rather than treated as corrupting the context.
    return entry != nullptr && entry->sticky;
}

}  // namespace internal
}  // namespace cuda_standin
