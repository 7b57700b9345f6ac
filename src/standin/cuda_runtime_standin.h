// Host stand-in for the part of the CUDA runtime API that the GPU path uses.
//
// CUDA sources are included inside namespace cuda_standin and compiled by the host compiler;
// every runtime name they use resolves here with the real spelling, signature, enum values and
// error semantics. The stand-in behaves as a strict device on a simulated machine: the driver
// may be missing or too old, devices may be prohibited or busy; the context is created lazily
// by the calls that need one and the module at the first use of a kernel or symbol; device
// memory lives in exact-size allocations between guard pages, filled with a poison byte; copies
// and kernel arguments are checked against them; launch configurations are validated against
// real hardware limits; a kernel handed a host pointer faults asynchronously (reported by the
// next synchronising call) and, like every fault of that kind, the error sticks: a device reset
// keeps it, as the runtime says the process must be restarted (set_machine stands for that).
// Kernels read global memory through __ldg, checked as compute-sanitizer's initcheck checks:
// a byte no copy, memset or kernel wrote fails the kernel (cudaErrorLaunchFailure). The
// threads of a block with shared memory run as fibers that meet at __syncthreads, over shared
// memory that starts as garbage.
// Work on a created stream really runs asynchronously, in order, on a worker thread of the
// stream's own; events and cross-stream waits order it. Work on the legacy default stream
// (memset, kernels, copies from page-locked memory, event records) is queued and runs on the
// calling thread only when a call forces it: a synchronisation, a synchronous copy, a free, or
// work queued behind it on a blocking stream; an elapsed time meanwhile answers cudaErrorNotReady.
// When earlier work faulted, a call that queues does nothing and fails with the fault, now sticky.
//
// The implementation is split by concern in this folder: call.cpp (what every call checks
// first), errors.cpp (codes and texts), machine.cpp (simulated driver and devices, device
// queries), context.cpp (context, module, reset), memory.cpp, launch.cpp, events.cpp,
// streams.cpp, faults.cpp (injection), nvml.cpp (NVML of the simulated machine) and trace.cpp,
// with the shared state in state.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/nvml_api.h"

// Execution space qualifiers vanish: device code is plain host code here. Launch bounds only
// guide the device compiler's registers.
#ifndef __global__
#define __global__  // NOLINT(bugprone-reserved-identifier): CUDA's own spelling
#endif
#ifndef __device__
#define __device__  // NOLINT(bugprone-reserved-identifier): CUDA's own spelling
#endif
#ifndef __host__
#define __host__  // NOLINT(bugprone-reserved-identifier): CUDA's own spelling
#endif
#ifndef __constant__
#define __constant__  // NOLINT(bugprone-reserved-identifier): CUDA's own spelling
#endif
#ifndef __forceinline__
#define __forceinline__  // NOLINT(bugprone-reserved-identifier): CUDA's own spelling inline
#endif
#ifndef __launch_bounds__
#define __launch_bounds__(...)  // NOLINT(bugprone-reserved-identifier): CUDA's own spelling
#endif
// A block's threads run as fibers of one host thread, so a thread_local is one block's: the
// shared memory of a launch with dynamic shared memory is block_shared_words below, which a
// kernel declares as `extern __shared__ unsigned block_shared_words[];`.
#ifndef __shared__
#define __shared__ thread_local  // NOLINT(bugprone-reserved-identifier): CUDA's own spelling
#endif

namespace cuda_standin {

// Fixed underlying types let the stand-in receive out-of-range values (an invalid copy kind,
// an unknown error code) without undefined behaviour, so it can reject them as the real one does.
enum cudaError : int {
    cudaSuccess = 0,
    cudaErrorInvalidValue = 1,
    cudaErrorMemoryAllocation = 2,
    cudaErrorInitializationError = 3,
    cudaErrorInvalidConfiguration = 9,
    cudaErrorInvalidSymbol = 13,
    cudaErrorInvalidDevicePointer = 17,
    cudaErrorInvalidMemcpyDirection = 21,
    cudaErrorInsufficientDriver = 35,
    cudaErrorDevicesUnavailable = 46,
    cudaErrorInvalidDeviceFunction = 98,
    cudaErrorNoDevice = 100,
    cudaErrorInvalidDevice = 101,
    cudaErrorNoKernelImageForDevice = 209,
    cudaErrorUnsupportedPtxVersion = 222,
    cudaErrorContained = 226,
    cudaErrorInvalidResourceHandle = 400,
    cudaErrorNotReady = 600,
    cudaErrorIllegalAddress = 700,
    cudaErrorLaunchTimeout = 702,
    cudaErrorAssert = 710,
    cudaErrorHostMemoryAlreadyRegistered = 712,
    cudaErrorHostMemoryNotRegistered = 713,
    cudaErrorHardwareStackError = 714,
    cudaErrorIllegalInstruction = 715,
    cudaErrorMisalignedAddress = 716,
    cudaErrorInvalidAddressSpace = 717,
    cudaErrorInvalidPc = 718,
    cudaErrorLaunchFailure = 719,
    cudaErrorTensorMemoryLeak = 721,
    cudaErrorNotPermitted = 800,
    cudaErrorNotSupported = 801,
    cudaErrorSystemDriverMismatch = 803,
    cudaErrorExternalDevice = 911,
    cudaErrorUnknown = 999
};
using cudaError_t = cudaError;

enum cudaMemcpyKind : int {
    cudaMemcpyHostToHost = 0,
    cudaMemcpyHostToDevice = 1,
    cudaMemcpyDeviceToHost = 2,
    cudaMemcpyDeviceToDevice = 3,
    cudaMemcpyDefault = 4
};

enum cudaFuncCache : int {
    cudaFuncCachePreferNone = 0,
    cudaFuncCachePreferShared = 1,
    cudaFuncCachePreferL1 = 2,
    cudaFuncCachePreferEqual = 3
};

enum cudaComputeMode : int {
    cudaComputeModeDefault = 0,
    cudaComputeModeExclusive = 1,
    cudaComputeModeProhibited = 2,
    cudaComputeModeExclusiveProcess = 3
};

// The attributes the stand-in answers; any other value fails with cudaErrorInvalidValue.
enum cudaDeviceAttr : int {
    cudaDevAttrMaxThreadsPerBlock = 1,
    cudaDevAttrMaxBlockDimX = 2,
    cudaDevAttrMaxBlockDimY = 3,
    cudaDevAttrMaxBlockDimZ = 4,
    cudaDevAttrMaxGridDimX = 5,
    cudaDevAttrMaxGridDimY = 6,
    cudaDevAttrMaxGridDimZ = 7,
    cudaDevAttrMaxSharedMemoryPerBlock = 8,
    cudaDevAttrTotalConstantMemory = 9,
    cudaDevAttrWarpSize = 10,
    cudaDevAttrMaxRegistersPerBlock = 12,
    cudaDevAttrMultiProcessorCount = 16,
    cudaDevAttrIntegrated = 18,
    cudaDevAttrCanMapHostMemory = 19,
    cudaDevAttrComputeMode = 20,
    cudaDevAttrConcurrentKernels = 31,
    cudaDevAttrPciBusId = 33,
    cudaDevAttrPciDeviceId = 34,
    cudaDevAttrMemoryClockRate = 36,
    cudaDevAttrGlobalMemoryBusWidth = 37,
    cudaDevAttrL2CacheSize = 38,
    cudaDevAttrAsyncEngineCount = 40,
    cudaDevAttrUnifiedAddressing = 41,
    cudaDevAttrPciDomainId = 50,
    cudaDevAttrComputeCapabilityMajor = 75,
    cudaDevAttrComputeCapabilityMinor = 76,
    cudaDevAttrHostRegisterSupported = 99
};

enum cudaFuncAttribute : int {
    cudaFuncAttributeMaxDynamicSharedMemorySize = 8,
    cudaFuncAttributePreferredSharedMemoryCarveout = 9
};

enum cudaSharedCarveout : int {
    cudaSharedmemCarveoutDefault = -1,
    cudaSharedmemCarveoutMaxShared = 100,
    cudaSharedmemCarveoutMaxL1 = 0
};

struct CUstream_st;
using cudaStream_t = CUstream_st*;
struct CUevent_st;
using cudaEvent_t = CUevent_st*;

// The only flags the program passes; the stand-in refuses any other, as it models none. Mapped
// registrations get a device address of their own (cudaHostGetDevicePointer).
constexpr unsigned cudaHostRegisterDefault = 0x00;
constexpr unsigned cudaHostRegisterMapped = 0x02;
constexpr unsigned cudaStreamNonBlocking = 0x01;

// The fields of the real structure that the stand-in fills, in the real order; CUDA 13 has no
// clockRate, memoryClockRate or computeMode here (they are device attributes).
struct cudaDeviceProp {
    char name[256];
    size_t totalGlobalMem;
    size_t sharedMemPerBlock;
    int regsPerBlock;
    int warpSize;
    int maxThreadsPerBlock;
    int maxThreadsDim[3];
    int maxGridSize[3];
    size_t totalConstMem;
    int major;
    int minor;
    int multiProcessorCount;
    int integrated;
    int canMapHostMemory;
    int concurrentKernels;
    int pciBusID;
    int pciDeviceID;
    int pciDomainID;
    int unifiedAddressing;
    int memoryBusWidth;
    int l2CacheSize;
    int asyncEngineCount;
    int hostRegisterSupported;
};

struct cudaFuncAttributes {
    size_t sharedSizeBytes;
    size_t constSizeBytes;
    size_t localSizeBytes;
    int maxThreadsPerBlock;
    int numRegs;
    int ptxVersion;
    int binaryVersion;
    int cacheModeCA;
    int maxDynamicSharedSizeBytes;
    int preferredShmemCarveout;
};

struct uint3 {
    unsigned x, y, z;
};

struct dim3 {
    unsigned x, y, z;
    constexpr dim3(unsigned vx = 1, unsigned vy = 1, unsigned vz = 1) : x(vx), y(vy), z(vz) {}
    constexpr dim3(uint3 v) : x(v.x), y(v.y), z(v.z) {}
    constexpr operator uint3() const { return uint3{x, y, z}; }
};

// Constant initialisers let kernels read these with a plain TLS load instead of a call to a
// TLS wrapper function on every access.
inline thread_local uint3 threadIdx{0, 0, 0};
inline thread_local uint3 blockIdx{0, 0, 0};
inline thread_local dim3 blockDim{1, 1, 1};
inline thread_local dim3 gridDim{1, 1, 1};

// Dynamic shared memory a block may have, as on a device of compute capability 7.5 and later
// without opting in to more.
constexpr size_t shared_bytes_per_block = size_t{48} * 1024;

// The dynamic shared memory of the block a host thread runs. Each block starts with it full of
// garbage that changes from block to block, as a device leaves it: never zeros.
inline thread_local unsigned block_shared_words[shared_bytes_per_block / 4];

// Waits until every thread of the block has reached it (or ended). Only a launch with dynamic
// shared memory runs its block's threads as fibers that can wait; anywhere else it ends the
// process with a message, rather than let the threads run one after another unsynchronised.
void __syncthreads();  // NOLINT(bugprone-reserved-identifier): CUDA's own spelling

// The runtime version the stand-in plays (CUDART_VERSION of CUDA 13.0), also under the real
// runtime's macro, by which code chooses the calls a runtime has.
constexpr int standin_runtime_version = 13000;
#ifndef CUDART_VERSION
#define CUDART_VERSION 13000
#endif

// Fresh device memory is filled with this byte, so output a kernel never wrote stands out.
constexpr unsigned char device_poison = 0xA5;

// Device memory of the default machine's device; allocations beyond it fail with
// cudaErrorMemoryAllocation.
constexpr size_t device_memory_bytes = size_t{8} << 30;

cudaError_t cudaDriverGetVersion(int* driverVersion);
cudaError_t cudaGetDeviceCount(int* count);
cudaError_t cudaSetDevice(int device);
cudaError_t cudaGetDevice(int* device);
cudaError_t cudaInitDevice(int device, unsigned int deviceFlags, unsigned int flags);
cudaError_t cudaDeviceGetAttribute(int* value, cudaDeviceAttr attr, int device);
cudaError_t cudaGetDeviceProperties(cudaDeviceProp* prop, int device);
cudaError_t cudaDeviceGetPCIBusId(char* pciBusId, int len, int device);
cudaError_t cudaDeviceGetByPCIBusId(int* device, const char* pciBusId);
cudaError_t cudaDeviceSetCacheConfig(cudaFuncCache cacheConfig);
cudaError_t cudaMalloc(void** devPtr, size_t size);
cudaError_t cudaFree(void* devPtr);
cudaError_t cudaMemcpy(void* dst, const void* src, size_t count, cudaMemcpyKind kind);
cudaError_t cudaMemcpyAsync(void* dst, const void* src, size_t count, cudaMemcpyKind kind,
                            cudaStream_t stream = 0);
cudaError_t cudaMemset(void* devPtr, int value, size_t count);
cudaError_t cudaHostRegister(void* ptr, size_t size, unsigned int flags);
cudaError_t cudaHostUnregister(void* ptr);
cudaError_t cudaHostGetDevicePointer(void** pDevice, void* pHost, unsigned int flags);
cudaError_t cudaEventCreate(cudaEvent_t* event);
cudaError_t cudaEventRecord(cudaEvent_t event, cudaStream_t stream = 0);
cudaError_t cudaEventSynchronize(cudaEvent_t event);
cudaError_t cudaEventElapsedTime(float* ms, cudaEvent_t start, cudaEvent_t end);
cudaError_t cudaEventDestroy(cudaEvent_t event);
cudaError_t cudaStreamCreateWithFlags(cudaStream_t* pStream, unsigned int flags);
cudaError_t cudaStreamDestroy(cudaStream_t stream);
cudaError_t cudaStreamSynchronize(cudaStream_t stream);
cudaError_t cudaStreamWaitEvent(cudaStream_t stream, cudaEvent_t event, unsigned int flags = 0);
cudaError_t cudaDeviceSynchronize();
cudaError_t cudaDeviceReset();
cudaError_t cudaGetLastError();
cudaError_t cudaPeekAtLastError();
const char* cudaGetErrorString(cudaError_t error);
const char* cudaGetErrorName(cudaError_t error);

// ---- Test support, not part of the CUDA API ----

// One device of the simulated machine.
struct standin_device {
    std::string name;
    int major = 0;  // compute capability
    int minor = 0;
    size_t memory_bytes = 0;
    int pci_domain = 0;
    int pci_bus = 0;
    int pci_device = 0;
    int multiprocessors = 1;
    int memory_bus_width_bits = 0;
    int memory_clock_khz = 0;
    cudaComputeMode compute_mode = cudaComputeModeDefault;
    // Exclusive-process and in use by another process: creating a context fails with
    // cudaErrorDevicesUnavailable.
    bool busy = false;
    bool host_register_supported = true;
    // Host memory registered as mapped is given a device address of its own, which only kernels
    // may use; a device that cannot map refuses such a registration.
    bool can_map_host_memory = true;
    int l2_cache_bytes = 0;
    bool integrated = false;  // shares the host's memory, as on Jetson
    int async_engines = 2;    // copy engines: 2 let an upload and a download overlap
    // MIG mode on: CUDA shows this GPU only as its MIG instances, each with the GPU's PCI bus
    // id; NVML shows the GPU itself, in MIG mode.
    bool mig = false;
    int mig_instances = 0;
    // What NVML reads of the device: PCIe link, clocks in MHz, performance state (0 for P0)
    // and the bit mask of clock event (throttle) reasons.
    unsigned pcie_generation = 0;
    unsigned pcie_generation_max = 0;
    unsigned pcie_width = 0;
    unsigned pcie_width_max = 0;
    unsigned sm_clock_mhz = 0;
    unsigned sm_clock_max_mhz = 0;
    unsigned memory_clock_mhz = 0;
    unsigned memory_clock_max_mhz = 0;
    int performance_state = 0;
    unsigned long long clock_event_reasons = 0;
};

// The device code a build carries, as compute capabilities major * 10 + minor (75 for 7.5). By
// default what a CUDA 13 build with nvcc's -arch=all holds.
struct standin_module {
    // Machine code runs on a device of the same major version and the same or a higher minor.
    std::vector<int> machine_code = {75, 80, 86, 87, 88, 89, 90, 100, 103, 110, 120, 121};
    // PTX, which the driver compiles at load time for a device at least this new; 0: none.
    int ptx = 120;
    // The oldest driver (cudaDriverGetVersion) whose compiler reads that PTX.
    int ptx_driver_version = 13000;
};

struct standin_machine {
    int driver_version = 0;  // 0: no NVIDIA driver installed
    // What driver initialisation fails with (cudaErrorInitializationError,
    // cudaErrorSystemDriverMismatch, ...), or cudaSuccess.
    cudaError_t init_error = cudaSuccess;
    std::vector<standin_device> devices;
    // CUDA_VISIBLE_DEVICES selects among these devices as among real GPUs. The machine the
    // program runs on ignores it: the variable names the user's GPUs, and the stand-in is none.
    bool honours_visible_devices = true;
    standin_module module;
    // libnvidia-ml.so.1 loads. It comes with the driver, but a container may be given the driver's
    // compute libraries without it.
    bool nvml = true;
    // What NVML's nvmlSystemGetDriverVersion says, e.g. "580.65.06".
    std::string driver_release = "580.65.06";
};

// One usable device named so that nobody takes it for a GPU, and a driver as new as the
// stand-in's runtime.
standin_machine default_machine();
// Replaces the machine and drops all device state (contexts, modules, allocations, events,
// sticky errors, the calling thread's current device and last error), as a fresh process would
// find it; CUDA_VISIBLE_DEVICES is read again and an armed fault stays armed. The machine in
// force until the first call is default_machine().
void set_machine(const standin_machine& machine);

// NVML of the simulated machine, as the GPU backend loads libnvidia-ml.so.1: false, with the
// table untouched, when the machine has no driver or no NVML library.
bool open_nvml(nvml_api* api);

// Whether the current device has a context, and whether its module is loaded.
bool context_exists();
bool module_loaded();
// The machine's module as the refusal of a device without code in it names it:
// "sm_75 sm_80, PTX compute_80".
std::string module_architectures();

// Every code a stand-in call can return, for comparison with the real runtime's texts.
const std::vector<cudaError_t>& known_errors();

// The occurrence-th call (1-based, counted from now) of the named runtime function fails with
// `error` without doing anything; an error of the kinds that corrupt a real context sticks
// through a reset, until set_machine. One fault at a time.
void inject_fault(const char* call_name, unsigned occurrence, cudaError_t error);
void clear_faults();
// True while the armed fault has not fired; *description names it and says how many calls of
// that function were counted, e.g. "cudaMemcpy#3 never fired: the run made 2 such calls".
bool unfired_fault(std::string* description);
// Injects the fault described by LAPLACE_BENCH_STANDIN_FAULT=<call>[#<occurrence>][=<code>],
// or, with `=corrupt` for cudaMemcpy or cudaMemcpyAsync, makes that call succeed with the
// middle byte of what it copies flipped, as a faulty device or link would deliver it.
// Unset: true, nothing injected. Malformed or unknown call: false, *why says what is wrong.
bool inject_fault_from_env(const char** why);
// Live allocations in the current device's context.
size_t live_device_allocations();

// The next asynchronous host-to-device copy queued on a created stream sleeps `ms` on its
// stream's worker before it copies: it lands after work queued later on other streams, so work
// that does not wait for it reads what was there before, every time. 0 takes the delay back.
void delay_next_upload(unsigned ms);

// The next cudaMemset sleeps `ms` when it runs, so a pass that times it shows it. 0 takes the
// delay back.
void delay_next_memset(unsigned ms);
// The legacy default stream's queued work lands right after the next kernel queued on a
// non-blocking stream: a device runs the two at once, so work nothing orders may finish there.
void land_default_stream_after_next_kernel();

// Waits a test can drop to show what depends on them: cudaStreamWaitEvent, or the calls that
// wait for work (cudaStreamSynchronize, cudaEventSynchronize, cudaDeviceSynchronize), then
// succeed without waiting; or only a kernel's wait for its upload (upload_waits): a synchronous
// host-to-device copy lands only after the legacy default stream's work queued behind it has run,
// and on created streams a wait on an event recorded right after an upload takes effect only
// after the next work queued on the waiting stream, while that upload lands only after the next
// work queued on another stream has run. A kernel then reads what the device held before its
// upload, every time, and every event still completes.
enum class dropped_wait { none, stream_waits, synchronisations, upload_waits };
void drop_waits(dropped_wait kind);

namespace detail {

// What one launch may read: its pointer arguments' allocations and, for each, which bytes a
// copy, a memset or a kernel has written. Set on every host thread that runs its blocks.
struct launch_memory;
inline thread_local launch_memory* launch_reads = nullptr;
// Counts a read of `bytes` at `address` against launch_reads: a byte that nothing wrote, or
// outside every argument's allocation, makes the kernel fail as compute-sanitizer's initcheck
// reports it.
void check_read(const void* address, size_t bytes);

// A copy out of a symbol: `symbol` is the host variable standing for the __constant__ one,
// `dst` the host or device memory it goes to. The program never writes its constant tables; the
// tests read them back.
cudaError_t copy_from_symbol(void* dst, const void* symbol, size_t symbol_size, size_t count,
                             size_t offset, cudaMemcpyKind kind);

// A launch's grid with its arguments read, and the values of its pointer arguments (0 for the
// others).
struct bound_grid {
    std::vector<std::uintptr_t> pointers;
    std::function<void(launch_memory*)> run;
};

// A whole launch, as one runtime call. First what it must pass before its arguments are read:
// injected and sticky faults, context and module, kernel and argument array, stream, and the
// configuration limits of the device. Then `bind` reads the arguments and the grid runs on its
// stream: queued on the legacy default stream until a call forces it (not at all, the launch
// failing, when earlier work faulted); on another stream when its worker reaches it. A
// non-null pointer argument outside every live device allocation makes the kernel fault instead of
// running (cudaErrorIllegalAddress, reported by a later call and kept through a reset).
cudaError_t launch_kernel(bool has_kernel, void** args, size_t arg_count, dim3 grid, dim3 block,
                          size_t shared_mem, cudaStream_t stream,
                          const std::function<bound_grid()>& bind);

cudaError_t function_attributes(cudaFuncAttributes* attr, bool has_kernel);
cudaError_t set_function_attribute(bool has_kernel, cudaFuncAttribute attr, int value);

// Fills the block's shared memory with garbage of its own.
void scramble_shared(size_t block, size_t bytes);
// Runs the threads of one block as fibers of the calling host thread: each in turn runs until
// it reaches __syncthreads or ends, threadIdx set to its own, and those at the barrier go on
// only once every thread has reached it or ended.
void run_block_as_fibers(dim3 block, const std::function<void()>& thread);

// The host address a kernel reaches through a device address of mapped host memory
// (cudaHostGetDevicePointer); any other address as it is. Called while a launch reads its
// arguments, under the stand-in's lock.
std::uintptr_t mapped_host_address(std::uintptr_t device_address);

// What a kernel's argument points at as the grid runs: mapped host memory through its device
// address; the device address itself is what the launch checks.
template <class T>
T kernel_view(const T& value) {
    if constexpr (std::is_pointer_v<T> && !std::is_function_v<std::remove_pointer_t<T>>) {
        return reinterpret_cast<T>(  // NOLINT(performance-no-int-to-ptr)
            mapped_host_address(reinterpret_cast<std::uintptr_t>(value)));
    } else {
        return value;
    }
}

template <class T>
std::uintptr_t pointer_value(const T& value) {
    if constexpr (std::is_pointer_v<T> && !std::is_function_v<std::remove_pointer_t<T>>) {
        return reinterpret_cast<std::uintptr_t>(value);
    } else {
        return 0;
    }
}

// Blocks run in parallel on every core. Without shared memory the threads of a block run in
// order on one core: the per-thread cost is the threadIdx stores and the call. With it they
// run as fibers that meet at __syncthreads. Blocks are handed out a few at a time, not split
// up front: on a shared machine one core often runs slower, and a fixed split would leave the
// pass waiting for it.
template <class... P, size_t... I>
void run_grid(void (*kernel)(P...), dim3 grid, dim3 block, size_t shared_bytes,
              const std::tuple<P...>& values, launch_memory* memory, std::index_sequence<I...>) {
    const size_t plane = size_t{grid.x} * grid.y;
    const size_t blocks = plane * grid.z;
#pragma omp parallel for schedule(dynamic, 4)
    for (size_t b = 0; b < blocks; ++b) {
        launch_reads = memory;
        blockIdx =
            uint3{static_cast<unsigned>(b % grid.x), static_cast<unsigned>(b % plane / grid.x),
                  static_cast<unsigned>(b / plane)};
        blockDim = block;
        gridDim = grid;
        if (shared_bytes != 0) {
            scramble_shared(b, shared_bytes);
            // launch_kernel refused a null kernel before this runs.
            run_block_as_fibers(block, [&] { kernel(std::get<I>(values)...); });
        } else {
            for (unsigned z = 0; z < block.z; ++z) {
                threadIdx.z = z;
                for (unsigned y = 0; y < block.y; ++y) {
                    threadIdx.y = y;
                    for (unsigned x = 0; x < block.x; ++x) {
                        threadIdx.x = x;
                        kernel(
                            std::get<I>(values)...);  // NOLINT(clang-analyzer-core.CallAndMessage)
                    }
                }
            }
        }
        launch_reads = nullptr;
    }
}

template <class... P, size_t... I>
bound_grid bind_grid(void (*kernel)(P...), dim3 grid, dim3 block, size_t shared_bytes, void** args,
                     std::index_sequence<I...> index) {
    // Arguments are read once at launch, as the real runtime does.
    const std::tuple<P...> values{kernel_view(*static_cast<P*>(args[I]))...};
    return {{pointer_value(*static_cast<P*>(args[I]))...},
            [kernel, grid, block, shared_bytes, values, index](launch_memory* memory) {
                run_grid(kernel, grid, block, shared_bytes, values, memory, index);
            }};
}

}  // namespace detail

template <class T>
cudaError_t cudaMalloc(T** devPtr, size_t size) {
    void* allocation = nullptr;
    const cudaError_t status = cudaMalloc(devPtr != nullptr ? &allocation : nullptr, size);
    if (status == cudaSuccess) {
        *devPtr = static_cast<T*>(allocation);
    }
    return status;
}

template <class T>
cudaError_t cudaMemcpyFromSymbol(void* dst, const T& symbol, size_t count, size_t offset = 0,
                                 cudaMemcpyKind kind = cudaMemcpyDeviceToHost) {
    return detail::copy_from_symbol(dst, &symbol, sizeof(T), count, offset, kind);
}

template <class... P>
cudaError_t cudaFuncGetAttributes(cudaFuncAttributes* attr, void (*kernel)(P...)) {
    return detail::function_attributes(attr, kernel != nullptr);
}

template <class... P>
cudaError_t cudaLaunchKernel(void (*kernel)(P...), dim3 grid, dim3 block, void** args,
                             size_t sharedMem = 0, cudaStream_t stream = 0) {
    return detail::launch_kernel(kernel != nullptr, args, sizeof...(P), grid, block, sharedMem,
                                 stream, [kernel, grid, block, sharedMem, args] {
                                     return detail::bind_grid(kernel, grid, block, sharedMem, args,
                                                              std::index_sequence_for<P...>{});
                                 });
}

template <class... P>
cudaError_t cudaFuncSetAttribute(void (*kernel)(P...), cudaFuncAttribute attr, int value) {
    return detail::set_function_attribute(kernel != nullptr, attr, value);
}

// A read of global memory through the read-only cache; here a plain read, checked against the
// bytes that were written when a launch runs it.
template <class T>
T __ldg(const T* address) {  // NOLINT(bugprone-reserved-identifier): CUDA's own spelling
    if (detail::launch_reads != nullptr) detail::check_read(address, sizeof(T));
    return *address;
}

}  // namespace cuda_standin
