/*
 * Estimates how many bytes the process may still allocate, and refuses work that would not fit.
 * allocatable_bytes takes the smaller of MemAvailable and the room left under RLIMIT_AS, after the
 * stack space recorded by reserve_worker_stacks has been taken out of that room. fits_in_memory
 * reports when a request exceeds this.
 */
#include "frame/memory_budget.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/diagnostics.h"

namespace {

size_t worker_stacks = 0;

size_t mem_available() {
    std::FILE* meminfo = std::fopen("/proc/meminfo", "r");
    // An unreadable file or a missing MemAvailable line leaves SIZE_MAX, so this bound drops out
    // of the minimum.
    if (meminfo == nullptr) return SIZE_MAX;
    size_t available = SIZE_MAX;
    char line[256];
    unsigned long long kib = 0;
    while (std::fgets(line, sizeof line, meminfo) != nullptr) {
        if (std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1) {
            // The field is in KiB: "MemAvailable: 2048 kB" gives 2097152 bytes.
            available = static_cast<size_t>(kib) * 1024;
            break;
        }
    }
    std::fclose(meminfo);
    return available;
}

// Address space the process has left under `ulimit -v`.
size_t address_space_left() {
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
    const size_t used = address_space_used();
    // Usage already over the limit gives 0 instead of wrapping around.
    return limit.rlim_cur > used ? static_cast<size_t>(limit.rlim_cur - used) : 0;
}

std::string megabytes(size_t bytes) {
    // Rounds up: 1 byte shows as 1 MiB, and 1048577 bytes as 2 MiB.
    return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MiB";
}

}  // namespace

size_t address_space_used() {
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    unsigned long long pages = 0;
    const bool read = statm != nullptr && std::fscanf(statm, "%llu", &pages) == 1;
    if (statm != nullptr) std::fclose(statm);
    // The first field of statm is the total program size, in pages.
    return read ? static_cast<size_t>(pages) * static_cast<size_t>(sysconf(_SC_PAGESIZE)) : 0;
}

void reserve_worker_stacks(size_t bytes) { worker_stacks = bytes; }

size_t allocatable_bytes() {
    const size_t available = mem_available();
    size_t address_space = address_space_left();
    if (address_space != SIZE_MAX) {
        // SIZE_MAX means no limit, so only a real figure has the stacks taken out.
        address_space = address_space > worker_stacks ? address_space - worker_stacks : 0;
    }
    return available < address_space ? available : address_space;
}

bool fits_in_memory(const char* what, size_t needed) {
    const size_t available = allocatable_bytes();
    if (needed <= available) return true;
    const std::string why = megabytes(needed) + " needed, " + megabytes(available) + " available";
    report_error(what, why.c_str());
    return false;
}
