// Device memory, copies, memset, host registration and the copy out of a symbol.
//
// Every allocation is exactly the size asked for and ends where a PROT_NONE guard page begins
// (another guards the front of its pages), so a kernel that touches even one byte past its
// buffer dies with SIGSEGV instead of reading a neighbour's memory. The price: a block is
// aligned only as far as its size allows (a size that is a multiple of 256 gives a 256-byte
// aligned block, as the real runtime always does; an odd size gives an odd address).
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>
#include <memory>
#include <utility>

#include "frame/fresh_memory.h"
#include "standin/state.h"

namespace cuda_standin {
namespace internal {
namespace {

size_t page_size() {
    static const size_t size = [] {
        const long bytes = sysconf(_SC_PAGESIZE);
        return bytes > 0 ? static_cast<size_t>(bytes) : size_t{4096};
    }();
    return size;
}

// Whole pages for `size` bytes; callers bound size well below SIZE_MAX.
size_t page_span(size_t size) {
    const size_t page = page_size();
    return (size + page - 1) / page * page;
}

// The transparent huge page size on x86-64; a kernel without them ignores the advice.
constexpr size_t huge_page_size = size_t{2} << 20;

struct memory_mapping {
    void* start;
    size_t bytes;
};

// The mapping behind the block at `base`: a guard page, the data pages, a guard page.
memory_mapping mapping_of(std::uintptr_t base, size_t size) {
    const size_t page = page_size();
    const std::uintptr_t data_start = base + size - page_span(size);
    return {reinterpret_cast<void*>(data_start - page),  // NOLINT(performance-no-int-to-ptr)
            page_span(size) + 2 * page};
}

// A poisoned block of exactly `size` bytes ending at a guard page, or nullptr. Its pages start
// on a huge page boundary when they span one, so that the kernel can back all but the last
// 2 MiB with huge pages: one fault and one release each instead of 512.
void* map_block(size_t size) {
    const size_t page = page_size();
    if (size > SIZE_MAX / 2) {
        return nullptr;
    }
    const size_t data = page_span(size);
    const size_t align = data >= huge_page_size ? huge_page_size : page;
    const size_t reserve = data + 2 * page + (align - page);
    void* mapping = mmap(nullptr, reserve, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) {
        return nullptr;
    }
    // What the alignment did not need goes back.
    const auto reserved = reinterpret_cast<std::uintptr_t>(mapping);
    const std::uintptr_t aligned = (reserved + page + align - 1) / align * align;
    const std::uintptr_t end = aligned + data + page;
    if (aligned - page > reserved) {
        (void)munmap(mapping, aligned - page - reserved);
    }
    if (reserved + reserve > end) {
        (void)munmap(reinterpret_cast<void*>(end),  // NOLINT(performance-no-int-to-ptr)
                     reserved + reserve - end);
    }
    unsigned char* data_start =
        reinterpret_cast<unsigned char*>(aligned);  // NOLINT(performance-no-int-to-ptr)
    if (mprotect(data_start, data, PROT_READ | PROT_WRITE) != 0) {
        (void)munmap(data_start - page, data + 2 * page);  // the failure reported is mprotect's
        return nullptr;
    }
    // Faulting the pages in before poisoning them costs less than a fault per
    // page; where the kernel cannot, the memset faults them.
    (void)prefault_for_writing(data_start, data);
    std::memset(data_start, device_poison, data);
    return data_start + (data - size);
}

bool unmap_block(std::uintptr_t base, size_t size) {
    const memory_mapping mapping = mapping_of(base, size);
    return munmap(mapping.start, mapping.bytes) == 0;
}

bool range_valid(std::uintptr_t begin, size_t count) {
    return begin != 0 && count <= UINTPTR_MAX - begin;
}

// The range [begin, begin+count) shares a byte with some entry of `ranges`.
bool overlaps_any(const range_map& ranges, std::uintptr_t begin, size_t count) {
    auto next = ranges.lower_bound(begin + count);
    if (next == ranges.begin()) {
        return false;
    }
    const auto& [base, size] = *std::prev(next);
    return base + size > begin;
}

bool is_device(const device_context& context, const void* ptr) {
    return inside_one(context.allocations, reinterpret_cast<std::uintptr_t>(ptr), 1);
}

// One side of a copy: device memory must lie inside one live allocation, host memory must be
// non-null and clear of every allocation.
bool side_valid(const device_context& context, const void* ptr, size_t count, bool on_device) {
    const auto begin = reinterpret_cast<std::uintptr_t>(ptr);
    if (on_device) {
        return inside_one(context.allocations, begin, count);
    }
    return range_valid(begin, count) && !overlaps_any(context.allocations, begin, count);
}

const char* kind_name(cudaMemcpyKind kind) {
    switch (kind) {
        case cudaMemcpyHostToHost:
            return "HostToHost";
        case cudaMemcpyHostToDevice:
            return "HostToDevice";
        case cudaMemcpyDeviceToHost:
            return "DeviceToHost";
        case cudaMemcpyDeviceToDevice:
            return "DeviceToDevice";
        case cudaMemcpyDefault:
            return "Default";
    }
    return "invalid-kind";
}

// Checks a copy; cudaMemcpyDefault takes each side's place from the allocations.
cudaError_t check_copy(const device_context& context, void* dst, const void* src, size_t count,
                       cudaMemcpyKind kind) {
    if (kind < cudaMemcpyHostToHost || kind > cudaMemcpyDefault) {
        return cudaErrorInvalidMemcpyDirection;
    }
    if (count == 0) {
        return cudaSuccess;
    }
    const bool src_device = kind == cudaMemcpyDefault ? is_device(context, src)
                                                      : kind == cudaMemcpyDeviceToHost ||
                                                            kind == cudaMemcpyDeviceToDevice;
    const bool dst_device = kind == cudaMemcpyDefault ? is_device(context, dst)
                                                      : kind == cudaMemcpyHostToDevice ||
                                                            kind == cudaMemcpyDeviceToDevice;
    if (!side_valid(context, src, count, src_device) ||
        !side_valid(context, dst, count, dst_device)) {
        return cudaErrorInvalidValue;
    }
    return cudaSuccess;
}

// A device address range for `size` bytes of mapped host memory: address space only, with no
// access, so that host code handed the device address instead of the host one crashes.
std::uintptr_t reserve_window(size_t size) {
    void* window = mmap(nullptr, page_span(size), PROT_NONE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return window == MAP_FAILED ? 0 : reinterpret_cast<std::uintptr_t>(window);
}

bool unmap_window(std::uintptr_t base, size_t size) {
    return munmap(reinterpret_cast<void*>(base),  // NOLINT(performance-no-int-to-ptr)
                  page_span(size)) == 0;
}

// The mapped registration whose host range holds `host`: its device base, or 0.
std::uintptr_t window_of_host(const device_context& context, std::uintptr_t host) {
    for (const auto& [window, host_base] : context.mapped_hosts) {
        if (host - host_base < context.mapped_windows.at(window)) {
            return window;
        }
    }
    return 0;
}

}  // namespace

bool inside_one(const range_map& ranges, std::uintptr_t begin, size_t count) {
    auto next = ranges.upper_bound(begin);
    if (next == ranges.begin()) {
        return false;
    }
    const auto& [base, size] = *std::prev(next);
    return begin - base < size && count <= size - (begin - base);
}

void shadowed_range::mark() const {
    if (shadow != nullptr)
        std::fill_n(shadow->begin() + static_cast<std::ptrdiff_t>(offset), count, 1);
}

shadowed_range shadowed(const device_context& context, const void* address, size_t count) {
    const auto begin = reinterpret_cast<std::uintptr_t>(address);
    if (count == 0 || !inside_one(context.allocations, begin, count)) return {};
    const auto found = std::prev(context.shadows.upper_bound(begin));
    return {found->second, begin - found->first, count};
}

bool release_allocations(device_context& context) {
    bool all_unmapped = true;
    for (const auto& [base, size] : context.allocations) {
        all_unmapped = unmap_block(base, size) && all_unmapped;
    }
    context.allocations.clear();
    context.shadows.clear();
    context.allocated_bytes = 0;
    for (const auto& [base, size] : context.mapped_windows) {
        all_unmapped = unmap_window(base, size) && all_unmapped;
    }
    context.mapped_windows.clear();
    context.mapped_hosts.clear();
    return all_unmapped;
}

}  // namespace internal

using internal::runtime_call;

cudaError_t cudaMalloc(void** devPtr, size_t size) {
    runtime_call call("cudaMalloc");
    call.note("%zu bytes", size);
    if (const cudaError_t status = call.enter_context()) {
        return call.finish(status);
    }
    if (devPtr == nullptr) {
        return call.finish(cudaErrorInvalidValue);
    }
    if (size == 0) {
        *devPtr = nullptr;
        return call.finish(cudaSuccess);
    }
    internal::device_context& context = call.context();
    const size_t memory = internal::device_of(call.st, internal::current_device()).memory_bytes;
    if (size > memory - context.allocated_bytes) {
        return call.finish(cudaErrorMemoryAllocation);
    }
    void* block = internal::map_block(size);
    if (block == nullptr) {
        return call.finish(cudaErrorMemoryAllocation);
    }
    context.allocations.emplace(reinterpret_cast<std::uintptr_t>(block), size);
    context.shadows.emplace(reinterpret_cast<std::uintptr_t>(block),
                            std::make_shared<internal::written_shadow>(size, 0));
    context.allocated_bytes += size;
    *devPtr = block;
    return call.finish(cudaSuccess);
}

cudaError_t cudaFree(void* devPtr) {
    runtime_call call("cudaFree");
    // cudaFree(0) is the classic way to create the context, so even that needs one.
    if (const cudaError_t status = call.enter_context()) {
        return call.finish(status);
    }
    if (devPtr == nullptr) {
        return call.finish(cudaSuccess);
    }
    internal::device_context& context = call.context();
    const auto found = context.allocations.find(reinterpret_cast<std::uintptr_t>(devPtr));
    if (found == context.allocations.end()) {
        return call.finish(cudaErrorInvalidValue);
    }
    // Freeing waits for the device's work, which may still use the block.
    if (const cudaError_t status = internal::join_streams(context, false)) {
        return call.finish(status);
    }
    const auto [base, size] = *found;
    context.allocated_bytes -= size;
    context.allocations.erase(found);
    context.shadows.erase(base);
    return call.finish(internal::unmap_block(base, size) ? cudaSuccess : cudaErrorUnknown);
}

cudaError_t cudaMemcpy(void* dst, const void* src, size_t count, cudaMemcpyKind kind) {
    runtime_call call("cudaMemcpy");
    call.note("%zu bytes %s", count, internal::kind_name(kind));
    if (const cudaError_t status = call.enter_context()) {
        return call.finish(status);
    }
    if (const cudaError_t status = internal::check_copy(call.context(), dst, src, count, kind)) {
        return call.finish(status);
    }
    if (count != 0) {
        internal::device_context& context = call.context();
        if (const cudaError_t status = internal::join_streams(context, true)) {
            return call.finish(status);
        }
        const internal::shadowed_range written = internal::shadowed(context, dst, count);
        if (internal::wait_dropped(call.st, dropped_wait::upload_waits) &&
            internal::is_device(context, dst) && !internal::is_device(context, src)) {
            // Staged now, as the call returns with the source free for reuse; landing later.
            auto staged = std::make_shared<std::vector<unsigned char>>(
                static_cast<const unsigned char*>(src),
                static_cast<const unsigned char*>(src) + count);
            context.late_uploads.emplace_back([dst, staged, written] {
                std::memcpy(dst, staged->data(), staged->size());
                written.mark();
            });
        } else {
            std::memmove(dst, src, count);
            written.mark();
        }
        if (std::exchange(call.st.corrupt_copy, false)) {
            static_cast<unsigned char*>(dst)[internal::corrupted_byte(count)] ^= 0xFF;
        }
    }
    return call.finish(cudaSuccess);
}

cudaError_t cudaMemcpyAsync(void* dst, const void* src, size_t count, cudaMemcpyKind kind,
                            cudaStream_t stream) {
    runtime_call call("cudaMemcpyAsync");
    call.note("%zu bytes %s stream %ju", count, internal::kind_name(kind),
              internal::trace_number(stream));
    if (const cudaError_t status = call.enter_context()) {
        return call.finish(status);
    }
    internal::device_context& context = call.context();
    if (const cudaError_t status = internal::check_copy(context, dst, src, count, kind)) {
        return call.finish(status);
    }
    bool known = false;
    internal::stream_record* on = internal::find_stream(context, stream, &known);
    if (!known) {
        return call.finish(cudaErrorInvalidResourceHandle);
    }
    if (count == 0) {
        return call.finish(cudaSuccess);
    }
    const bool src_device = internal::is_device(context, src);
    const bool dst_device = internal::is_device(context, dst);
    const auto page_locked = [&](const void* host) {
        return internal::inside_one(context.registrations, reinterpret_cast<std::uintptr_t>(host),
                                    count);
    };
    const bool pageable = (!src_device && !page_locked(src)) || (!dst_device && !page_locked(dst));
    unsigned delay_ms = 0;
    if (on != nullptr && dst_device && !src_device) {
        delay_ms = std::exchange(call.st.knobs.next_upload_delay_ms, 0u);
    }
    const bool corrupt = std::exchange(call.st.corrupt_copy, false);
    const auto copy = [dst, src, count, delay_ms, corrupt,
                       written = internal::shadowed(context, dst, count)] {
        if (delay_ms != 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        }
        std::memmove(dst, src, count);
        if (corrupt) {
            static_cast<unsigned char*>(dst)[internal::corrupted_byte(count)] ^= 0xFF;
        }
        written.mark();
    };
    if (on == nullptr && !pageable) {
        return call.finish(internal::queue_legacy(context, copy));
    }
    if (on == nullptr) {
        // Staged through the calling thread as below, so it runs now, in order.
        if (const cudaError_t status = internal::join_streams(context, true)) {
            return call.finish(status);
        }
        copy();
        return call.finish(cudaSuccess);
    }
    const bool upload = dst_device && !src_device;
    if (upload && !pageable && internal::wait_dropped(call.st, dropped_wait::upload_waits)) {
        // Held until work queued on another stream after it has run: the kernel that should
        // have waited for it.
        auto gate = std::make_shared<internal::event_state>();
        gate->records = 1;
        context.held_uploads.emplace_back(on, gate);
        internal::queue_on(
            context, on,
            [copy, gate, work = context.work] {
                {
                    std::unique_lock<std::mutex> lock(work->mutex);
                    work->changed.wait(lock, [&] { return gate->completed != 0 || work->lost; });
                }
                copy();
            },
            true);
        return call.finish(cudaSuccess);
    }
    internal::queue_on(context, on, copy, upload);
    // From pageable memory the copy is staged through a page-locked buffer by the calling thread,
    // so the call returns only once the stream has reached it and it is done.
    if (pageable) {
        std::unique_lock<std::mutex> lock(context.work->mutex);
        context.work->changed.wait(lock, [on] { return on->idle(); });
    }
    return call.finish(cudaSuccess);
}

cudaError_t cudaMemset(void* devPtr, int value, size_t count) {
    runtime_call call("cudaMemset");
    call.note("%zu bytes value %d", count, value);
    if (const cudaError_t status = call.enter_context()) {
        return call.finish(status);
    }
    if (count == 0) {
        return call.finish(cudaSuccess);
    }
    if (!internal::inside_one(call.context().allocations, reinterpret_cast<std::uintptr_t>(devPtr),
                              count)) {
        return call.finish(cudaErrorInvalidValue);
    }
    // Asynchronous to the host, as on a device: only a later synchronising call makes it land.
    const unsigned delay_ms = std::exchange(call.st.knobs.next_memset_delay_ms, 0u);
    return call.finish(internal::queue_legacy(
        call.context(), [devPtr, value, count, delay_ms,
                         written = internal::shadowed(call.context(), devPtr, count)] {
            std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
            std::memset(devPtr, value, count);
            written.mark();
        }));
}

cudaError_t cudaHostRegister(void* ptr, size_t size, unsigned int flags) {
    runtime_call call("cudaHostRegister");
    call.note("%zu bytes flags 0x%x", size, flags);
    if (const cudaError_t status = call.enter_context()) {
        return call.finish(status);
    }
    if (!internal::device_of(call.st, internal::current_device()).host_register_supported) {
        return call.finish(cudaErrorNotSupported);
    }
    internal::device_context& context = call.context();
    const auto begin = reinterpret_cast<std::uintptr_t>(ptr);
    if (size == 0 || (flags != cudaHostRegisterDefault && flags != cudaHostRegisterMapped) ||
        !internal::range_valid(begin, size) ||
        internal::overlaps_any(context.allocations, begin, size)) {
        return call.finish(cudaErrorInvalidValue);
    }
    // The driver locks whole pages: a range on a page another registration holds is refused.
    const std::uintptr_t first_page = begin / internal::page_size() * internal::page_size();
    const size_t pages = internal::page_span(begin + size - first_page);
    if (internal::overlaps_any(context.registrations, first_page, pages)) {
        return call.finish(cudaErrorHostMemoryAlreadyRegistered);
    }
    std::uintptr_t window = 0;
    if ((flags & cudaHostRegisterMapped) != 0) {
        if (!internal::device_of(call.st, internal::current_device()).can_map_host_memory) {
            return call.finish(cudaErrorNotSupported);
        }
        window = internal::reserve_window(size);
        if (window == 0) {
            return call.finish(cudaErrorMemoryAllocation);
        }
        context.mapped_windows.emplace(window, size);
        context.mapped_hosts.emplace(window, begin);
    }
    context.registrations.emplace(first_page, pages);
    context.registered_pages.emplace(begin, first_page);
    return call.finish(cudaSuccess);
}

cudaError_t cudaHostUnregister(void* ptr) {
    runtime_call call("cudaHostUnregister");
    if (const cudaError_t status = call.enter_context()) {
        return call.finish(status);
    }
    internal::device_context& context = call.context();
    const auto found = context.registered_pages.find(reinterpret_cast<std::uintptr_t>(ptr));
    if (found == context.registered_pages.end()) {
        return call.finish(cudaErrorHostMemoryNotRegistered);
    }
    // A mapped registration's device address goes with it, once the work that may use it is done.
    const std::uintptr_t window = internal::window_of_host(context, found->first);
    if (window != 0 && context.mapped_hosts.at(window) == found->first) {
        if (const cudaError_t status = internal::join_streams(context, false)) {
            return call.finish(status);
        }
        const size_t size = context.mapped_windows.at(window);
        context.mapped_windows.erase(window);
        context.mapped_hosts.erase(window);
        if (!internal::unmap_window(window, size)) {
            return call.finish(cudaErrorUnknown);
        }
    }
    context.registrations.erase(found->second);
    context.registered_pages.erase(found);
    return call.finish(cudaSuccess);
}

cudaError_t cudaHostGetDevicePointer(void** pDevice, void* pHost, unsigned int flags) {
    runtime_call call("cudaHostGetDevicePointer");
    if (const cudaError_t status = call.enter_context()) {
        return call.finish(status);
    }
    const auto host = reinterpret_cast<std::uintptr_t>(pHost);
    const std::uintptr_t window = internal::window_of_host(call.context(), host);
    // Only memory registered mapped has a device address.
    if (pDevice == nullptr || flags != 0 || pHost == nullptr || window == 0) {
        return call.finish(cudaErrorInvalidValue);
    }
    *pDevice = reinterpret_cast<void*>(  // NOLINT(performance-no-int-to-ptr)
        window + (host - call.context().mapped_hosts.at(window)));
    return call.finish(cudaSuccess);
}

size_t live_device_allocations() {
    internal::standin_state& st = internal::state();
    std::lock_guard<std::mutex> lock(st.mutex);
    const internal::device_context* context = internal::current_context_or_null(st);
    return context != nullptr ? context->allocations.size() : 0;
}

namespace detail {

std::uintptr_t mapped_host_address(std::uintptr_t device_address) {
    const internal::device_context* context = internal::current_context_or_null(internal::state());
    if (context == nullptr || !internal::inside_one(context->mapped_windows, device_address, 1)) {
        return device_address;
    }
    const auto window = std::prev(context->mapped_windows.upper_bound(device_address))->first;
    return context->mapped_hosts.at(window) + (device_address - window);
}

cudaError_t copy_from_symbol(void* dst, const void* symbol, size_t symbol_size, size_t count,
                             size_t offset, cudaMemcpyKind kind) {
    runtime_call call("cudaMemcpyFromSymbol");
    call.note("%zu bytes offset %zu %s", count, offset, internal::kind_name(kind));
    if (const cudaError_t status = call.enter_context()) {
        return call.finish(status);
    }
    // Finding the symbol is a handle extraction: the module comes in here.
    if (const cudaError_t status = internal::load_module(call.st, internal::current_device())) {
        return call.finish(status);
    }
    internal::device_context& context = call.context();
    // The symbol is device memory; the destination is host memory unless the kind says device
    // to device.
    if (kind != cudaMemcpyDeviceToHost && kind != cudaMemcpyDeviceToDevice &&
        kind != cudaMemcpyDefault) {
        return call.finish(cudaErrorInvalidMemcpyDirection);
    }
    const bool dst_on_device = kind == cudaMemcpyDefault ? internal::is_device(context, dst)
                                                         : kind == cudaMemcpyDeviceToDevice;
    if (offset > symbol_size || count > symbol_size - offset ||
        (count != 0 && !internal::side_valid(context, dst, count, dst_on_device))) {
        return call.finish(cudaErrorInvalidValue);
    }
    if (count != 0) {
        // A copy on the legacy default stream, after the work queued before it.
        if (const cudaError_t status = internal::join_streams(context, true)) {
            return call.finish(status);
        }
        std::memcpy(dst, static_cast<const unsigned char*>(symbol) + offset, count);
    }
    return call.finish(cudaSuccess);
}

}  // namespace detail
}  // namespace cuda_standin
