// Kernel launches and kernel attributes, the fibers a block with shared memory runs as, and
// the initcheck of what kernels read; the grid itself runs in the header's run_grid.
#include <ucontext.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <utility>

#include "standin/state.h"

namespace cuda_standin::detail {

// A launch's pointer arguments as far as they lie in live allocations, with their shadows.
struct launch_memory {
    std::vector<internal::shadowed_range> ranges;  // each a whole allocation
    std::vector<std::uintptr_t> bases;
    // Mapped host memory reached through its device address (host base, size): the host's own
    // bytes, which initcheck does not track.
    std::vector<std::pair<std::uintptr_t, size_t>> host_ranges;
    std::atomic<size_t> unwritten_reads{0};
    std::atomic<std::uintptr_t> first_unwritten{0};
};

void check_read(const void* address, size_t bytes) {
    launch_memory& memory = *launch_reads;
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    for (const auto& [base, size] : memory.host_ranges) {
        if (at >= base && at - base + bytes <= size) return;
    }
    for (size_t i = 0; i < memory.ranges.size(); ++i) {
        const internal::shadowed_range& range = memory.ranges[i];
        const std::uintptr_t offset = at - memory.bases[i];
        if (at < memory.bases[i] || offset + bytes > range.count) continue;
        for (size_t b = 0; b < bytes; ++b) {
            if ((*range.shadow)[offset + b] != 0) continue;
            std::uintptr_t none = 0;
            memory.first_unwritten.compare_exchange_strong(none, at + b);
            ++memory.unwritten_reads;
        }
        return;
    }
    // Outside every argument's allocation: no copy wrote it for this kernel either.
    std::uintptr_t none = 0;
    memory.first_unwritten.compare_exchange_strong(none, at);
    memory.unwritten_reads += bytes;
}

namespace {

// Fibers of the block the calling host thread runs.
struct block_fibers {
    ucontext_t scheduler{};
    std::deque<ucontext_t> contexts;  // never moved: getcontext points a context into itself
    std::vector<uint3> indices;
    std::vector<unsigned char> done;
    std::vector<std::unique_ptr<char[]>> stacks;  // kept from block to block
    size_t current = 0;
    const std::function<void()>* thread = nullptr;
};

// Room for a thread of the kernels built for the host, locals and calls included.
constexpr size_t fiber_stack_bytes = size_t{64} << 10;

thread_local block_fibers* running_block = nullptr;

void fiber_main() {
    block_fibers& block = *running_block;
    (*block.thread)();
    block.done[block.current] = 1;
    // Returning resumes the scheduler through uc_link.
}

}  // namespace

void scramble_shared(size_t block, size_t bytes) {
    auto* shared = reinterpret_cast<unsigned char*>(block_shared_words);
    const size_t count = bytes < shared_bytes_per_block ? bytes : shared_bytes_per_block;
    for (size_t i = 0; i < count; ++i) {
        shared[i] = static_cast<unsigned char>((block * 131 + i * 29) % 251 + 3);
    }
}

namespace {

// One more context with its stack. A function of its own: getcontext returns twice, as setjmp
// does, and no local of the caller may live across it.
void add_fiber(block_fibers& fibers) {
    fibers.stacks.push_back(std::make_unique<char[]>(fiber_stack_bytes));
    if (getcontext(&fibers.contexts.emplace_back()) != 0) {
        std::fputs("laplace_bench: stand-in: getcontext failed\n", stderr);
        std::abort();
    }
    fibers.contexts.back().uc_stack.ss_sp = fibers.stacks.back().get();
    fibers.contexts.back().uc_stack.ss_size = fiber_stack_bytes;
    fibers.contexts.back().uc_link = &fibers.scheduler;
}

}  // namespace

void run_block_as_fibers(dim3 block, const std::function<void()>& thread) {
    thread_local block_fibers fibers;
    const size_t count = size_t{block.x} * block.y * block.z;
    fibers.indices.resize(count);
    fibers.done.assign(count, 0);
    // A context and its stack are made once per host thread and reused by every block after:
    // getcontext is a system call, makecontext is not.
    while (fibers.stacks.size() < count) add_fiber(fibers);
    fibers.thread = &thread;
    for (size_t t = 0; t < count; ++t) {
        fibers.indices[t] =
            uint3{static_cast<unsigned>(t % block.x), static_cast<unsigned>(t / block.x % block.y),
                  static_cast<unsigned>(t / (size_t{block.x} * block.y))};
        makecontext(&fibers.contexts[t], fiber_main, 0);
    }
    running_block = &fibers;
    // One round runs every live thread up to its next barrier or its end, so no thread passes a
    // barrier before all have reached it.
    for (bool live = true; live;) {
        live = false;
        for (size_t t = 0; t < count; ++t) {
            if (fibers.done[t] != 0) continue;
            fibers.current = t;
            threadIdx = fibers.indices[t];
            swapcontext(&fibers.scheduler, &fibers.contexts[t]);
            live = live || fibers.done[t] == 0;
        }
    }
    running_block = nullptr;
}

}  // namespace cuda_standin::detail

namespace cuda_standin {

void __syncthreads() {  // NOLINT(bugprone-reserved-identifier): CUDA's own spelling
    detail::block_fibers* block = detail::running_block;
    if (block == nullptr) {
        std::fputs(
            "laplace_bench: stand-in: __syncthreads in a launch without dynamic shared "
            "memory, whose threads run one after another and cannot wait\n",
            stderr);
        std::abort();
    }
    swapcontext(&block->contexts[block->current], &block->scheduler);
}

}  // namespace cuda_standin

namespace cuda_standin::detail {

using internal::runtime_call;
namespace limits = internal::limits;

namespace {

// Everything a launch must pass before its arguments are read; *on is the stream it runs on,
// nullptr for the legacy default stream.
cudaError_t check_launch(runtime_call& call, bool has_kernel, void** args, size_t arg_count,
                         dim3 grid, dim3 block, size_t shared_mem, cudaStream_t stream,
                         internal::stream_record** on) {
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

// Marks what a kernel stored: the bytes of its arguments' allocations that were unwritten
// and no longer hold the poison cudaMalloc left (a kernel that stores the poison byte itself
// leaves it unwritten, and a later read of it fails: stricter than a device, never kinder).
void mark_stores(const launch_memory& memory) {
    for (size_t i = 0; i < memory.ranges.size(); ++i) {
        internal::written_shadow& shadow = *memory.ranges[i].shadow;
        const auto* bytes = reinterpret_cast<const unsigned char*>(
            memory.bases[i]);  // NOLINT(performance-no-int-to-ptr)
        for (size_t b = 0; b < shadow.size(); ++b) {
            if (shadow[b] == 0 && bytes[b] != device_poison) shadow[b] = 1;
        }
    }
}

// The grid of a checked launch as its stream will run it: a fault in its place when a pointer
// argument is neither device memory nor the device address of mapped host memory, or when it
// reads a device byte nothing wrote.
std::function<void()> device_kernel(const internal::device_context& context, bound_grid bound) {
    auto memory = std::make_shared<launch_memory>();
    bool valid = true;
    for (const std::uintptr_t pointer : bound.pointers) {
        if (pointer == 0) continue;
        if (internal::inside_one(context.mapped_windows, pointer, 1)) {
            const auto window = std::prev(context.mapped_windows.upper_bound(pointer));
            memory->host_ranges.emplace_back(context.mapped_hosts.at(window->first),
                                             window->second);
            continue;
        }
        valid = valid && internal::inside_one(context.allocations, pointer, 1);
        if (!valid) break;
        const auto found = std::prev(context.shadows.upper_bound(pointer));
        const bool seen = std::find(memory->bases.begin(), memory->bases.end(), found->first) !=
                          memory->bases.end();
        if (!seen) {
            memory->bases.push_back(found->first);
            memory->ranges.push_back({found->second, 0, found->second->size()});
        }
    }
    const auto fault = [work = context.work](cudaError_t error) {
        std::lock_guard<std::mutex> guard(work->mutex);
        work->fault = error;
        work->lost = true;
    };
    if (!valid) {
        // The launch itself succeeds; the fault is the device's, found when the kernel runs.
        return [fault] { fault(cudaErrorIllegalAddress); };
    }
    return [run = std::move(bound.run), memory, fault] {
        run(memory.get());
        if (memory->unwritten_reads == 0) {
            mark_stores(*memory);
            return;
        }
        std::fprintf(stderr,
                     "laplace_bench: stand-in initcheck: a kernel read %zu bytes that no copy, "
                     "memset or kernel wrote, the first at %#jx\n",
                     memory->unwritten_reads.load(),
                     static_cast<uintmax_t>(memory->first_unwritten.load()));
        fault(cudaErrorLaunchFailure);
    };
}

}  // namespace

cudaError_t launch_kernel(bool has_kernel, void** args, size_t arg_count, dim3 grid, dim3 block,
                          size_t shared_mem, cudaStream_t stream,
                          const std::function<bound_grid()>& bind) {
    runtime_call call("cudaLaunchKernel");
    call.note("grid %ux%ux%u block %ux%ux%u shared %zu", grid.x, grid.y, grid.z, block.x, block.y,
              block.z, shared_mem);
    if (stream != nullptr) {
        call.note("stream %ju", internal::trace_number(stream));
    }
    internal::stream_record* on = nullptr;
    if (const cudaError_t status =
            check_launch(call, has_kernel, args, arg_count, grid, block, shared_mem, stream, &on)) {
        return call.finish(status);
    }
    internal::device_context& context = call.context();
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

cudaError_t set_function_attribute(bool has_kernel, cudaFuncAttribute attr, int value) {
    runtime_call call("cudaFuncSetAttribute");
    call.note("attribute %d value %d", static_cast<int>(attr), value);
    if (const cudaError_t status = call.enter_context()) {
        return call.finish(status);
    }
    if (!has_kernel) {
        return call.finish(cudaErrorInvalidDeviceFunction);
    }
    const bool carveout = attr == cudaFuncAttributePreferredSharedMemoryCarveout &&
                          value >= cudaSharedmemCarveoutDefault &&
                          value <= cudaSharedmemCarveoutMaxShared;
    const bool dynamic_shared = attr == cudaFuncAttributeMaxDynamicSharedMemorySize && value >= 0 &&
                                value <= limits::shared_bytes_per_block;
    if (!carveout && !dynamic_shared) {
        return call.finish(cudaErrorInvalidValue);
    }
    if (const cudaError_t status = internal::load_module(call.st, internal::current_device())) {
        return call.finish(status);
    }
    return call.finish(cudaSuccess);
}

cudaError_t function_attributes(cudaFuncAttributes* attr, bool has_kernel) {
    runtime_call call("cudaFuncGetAttributes");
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
