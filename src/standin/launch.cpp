// Kernel launches and kernel attributes; the grid itself runs in the header's run_grid.
#include <utility>

#include "standin/state.h"

namespace cuda_standin::detail {

using internal::Call;
namespace limits = internal::limits;

namespace {

// Everything a launch must pass before its arguments are read; *on is the stream it runs on,
// nullptr for the legacy default stream.
cudaError_t check_launch(Call& call, bool has_kernel, void** args, size_t arg_count, dim3 grid,
                         dim3 block, size_t shared_mem, cudaStream_t stream,
                         internal::Stream** on) {
    if (const cudaError_t status = call.enter_context()) {
        return status;
    }
    if (!has_kernel || (arg_count != 0 && args == nullptr)) {
        return cudaErrorInvalidValue;
    }
    for (size_t i = 0; i < arg_count; ++i) {
        if (args[i] == nullptr) {
            return cudaErrorInvalidValue;
        }
    }
    // Finding the kernel is a handle extraction: the module comes in here.
    if (const cudaError_t status = internal::load_module(call.st, internal::current_device())) {
        return status;
    }
    bool known = false;
    *on = internal::find_stream(call.context(), stream, &known);
    if (!known) {
        return cudaErrorInvalidResourceHandle;
    }
    const bool dims_nonzero =
        grid.x != 0 && grid.y != 0 && grid.z != 0 && block.x != 0 && block.y != 0 && block.z != 0;
    if (!dims_nonzero || block.x > unsigned{limits::block_x} ||
        block.y > unsigned{limits::block_y} || block.z > unsigned{limits::block_z} ||
        size_t{block.x} * block.y * block.z > size_t{limits::threads_per_block} ||
        grid.x > unsigned{limits::grid_x} || grid.y > unsigned{limits::grid_yz} ||
        grid.z > unsigned{limits::grid_yz} || shared_mem > size_t{limits::shared_bytes_per_block}) {
        return cudaErrorInvalidConfiguration;
    }
    return cudaSuccess;
}

// The grid of a checked launch as its stream will run it: a fault in its place when a pointer
// argument is neither device memory nor the device address of mapped host memory.
std::function<void()> device_kernel(const internal::Context& context, bound_grid bound) {
    bool valid = true;
    for (const std::uintptr_t pointer : bound.pointers) {
        valid = valid && (pointer == 0 || internal::inside_one(context.allocations, pointer, 1) ||
                          internal::inside_one(context.mapped_windows, pointer, 1));
    }
    if (valid) {
        return std::move(bound.run);
    }
    // The launch itself succeeds; the fault is the device's, found when the kernel runs.
    return [work = context.work] {
        std::lock_guard<std::mutex> guard(work->mutex);
        work->fault = cudaErrorIllegalAddress;
        work->lost = true;
    };
}

}  // namespace

cudaError_t launch_kernel(bool has_kernel, void** args, size_t arg_count, dim3 grid, dim3 block,
                          size_t shared_mem, cudaStream_t stream,
                          const std::function<bound_grid()>& bind) {
    Call call("cudaLaunchKernel");
    call.note("grid %ux%ux%u block %ux%ux%u shared %zu", grid.x, grid.y, grid.z, block.x, block.y,
              block.z, shared_mem);
    if (stream != nullptr) {
        call.note("stream %ju", internal::trace_number(stream));
    }
    internal::Stream* on = nullptr;
    if (const cudaError_t status =
            check_launch(call, has_kernel, args, arg_count, grid, block, shared_mem, stream, &on)) {
        return call.finish(status);
    }
    internal::Context& context = call.context();
    std::function<void()> kernel = device_kernel(context, bind());
    if (on == nullptr) {
        return call.finish(internal::queue_legacy(context, std::move(kernel)));
    }
    if (!on->blocking() && std::exchange(call.st.knobs.default_stream_after_next_kernel, false)) {
        kernel = [kernel = std::move(kernel), held = std::exchange(context.legacy, {})] {
            kernel();
            for (const std::function<void()>& task : held) {
                task();
            }
        };
    }
    internal::queue_on(context, on, std::move(kernel));
    return call.finish(cudaSuccess);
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
