// Kernel launches and kernel attributes; the grid itself runs in the header's run_grid.
#include "standin/state.h"

namespace cuda_standin::detail {

using internal::Call;
namespace limits = internal::limits;

cudaError_t check_launch(bool has_kernel, void** args, size_t arg_count, dim3 grid, dim3 block,
                         size_t shared_mem, cudaStream_t stream) {
    Call call("cudaLaunchKernel");
    call.note("grid %ux%ux%u block %ux%ux%u shared %zu", grid.x, grid.y, grid.z, block.x, block.y,
              block.z, shared_mem);
    if (stream != nullptr) {
        call.note("stream %ju", static_cast<uintmax_t>(reinterpret_cast<std::uintptr_t>(stream)));
    }
    if (const cudaError_t status = call.enter_context()) {
        return call.finish(status);
    }
    if (!has_kernel || (arg_count != 0 && args == nullptr)) {
        return call.finish(cudaErrorInvalidValue);
    }
    for (size_t i = 0; i < arg_count; ++i) {
        if (args[i] == nullptr) {
            return call.finish(cudaErrorInvalidValue);
        }
    }
    // Finding the kernel is a handle extraction: the module comes in here.
    if (const cudaError_t status = internal::load_module(call.st, internal::current_device())) {
        return call.finish(status);
    }
    bool known = false;
    internal::find_stream(call.context(), stream, &known);
    if (!known) {
        return call.finish(cudaErrorInvalidResourceHandle);
    }
    const bool dims_nonzero =
        grid.x != 0 && grid.y != 0 && grid.z != 0 && block.x != 0 && block.y != 0 && block.z != 0;
    if (!dims_nonzero || block.x > unsigned{limits::block_x} ||
        block.y > unsigned{limits::block_y} || block.z > unsigned{limits::block_z} ||
        size_t{block.x} * block.y * block.z > size_t{limits::threads_per_block} ||
        grid.x > unsigned{limits::grid_x} || grid.y > unsigned{limits::grid_yz} ||
        grid.z > unsigned{limits::grid_yz} || shared_mem > size_t{limits::shared_bytes_per_block}) {
        return call.finish(cudaErrorInvalidConfiguration);
    }
    return call.finish(cudaSuccess);
}

cudaError_t run_kernel(cudaStream_t stream, const std::uintptr_t* pointers, size_t count,
                       std::function<void()> grid) {
    internal::State& st = internal::state();
    std::unique_lock<std::mutex> lock(st.mutex);
    internal::Context& context = st.contexts[static_cast<size_t>(internal::current_device())];
    bool valid = true;
    for (size_t i = 0; i < count; ++i) {
        valid = valid &&
                (pointers[i] == 0 || internal::inside_one(context.allocations, pointers[i], 1));
    }
    // The launch itself succeeds; the fault is the device's, found when the kernel runs.
    const std::shared_ptr<internal::Work> work = context.work;
    std::function<void()> kernel = std::move(grid);
    if (!valid) {
        kernel = [work] {
            std::lock_guard<std::mutex> guard(work->mutex);
            work->fault = cudaErrorIllegalAddress;
        };
    }
    bool known = false;
    internal::Stream* on = internal::find_stream(context, stream, &known);
    if (!known) {
        return cudaErrorInvalidResourceHandle;  // destroyed since the launch was checked
    }
    if (on != nullptr) {
        on->enqueue(std::move(kernel));
        return cudaSuccess;
    }
    internal::wait_for_streams(context, true);
    // The grid runs without the lock, so the kernel's own threads never wait for it.
    lock.unlock();
    kernel();
    return cudaSuccess;
}

cudaError_t function_attributes(cudaFuncAttributes* attr, bool has_kernel) {
    Call call("cudaFuncGetAttributes");
    if (const cudaError_t status = call.enter_context()) {
        return call.finish(status);
    }
    if (attr == nullptr) {
        return call.finish(cudaErrorInvalidValue);
    }
    if (!has_kernel) {
        return call.finish(cudaErrorInvalidDeviceFunction);
    }
    if (const cudaError_t status = internal::load_module(call.st, internal::current_device())) {
        return call.finish(status);
    }
    // The figures of a small kernel built for the device's own architecture.
    const standin_device& device = internal::device_of(call.st, internal::current_device());
    cudaFuncAttributes result{};
    result.maxThreadsPerBlock = limits::threads_per_block;
    result.numRegs = 32;
    result.ptxVersion = device.major * 10 + device.minor;
    result.binaryVersion = result.ptxVersion;
    result.maxDynamicSharedSizeBytes = limits::shared_bytes_per_block;
    result.preferredShmemCarveout = -1;
    *attr = result;
    return call.finish(cudaSuccess);
}

}  // namespace cuda_standin::detail
