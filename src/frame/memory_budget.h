#pragma once

#include <cstddef>

// Bytes the process can still allocate without pushing the machine into swap
// or past its address-space limit: the smaller of MemAvailable and the free
// part of RLIMIT_AS less the worker stacks. Returns SIZE_MAX when neither can be read.
size_t allocatable_bytes();

// The process's mapped address space (VmSize); 0 when it cannot be read.
size_t address_space_used();

// Address space set aside for the worker threads' stacks, mapped when a
// parallel region first starts the threads. Counted against the RLIMIT_AS
// share only: a stack's pages take memory only as they are used. Stacks
// already mapped are counted as used, so leave them out of `bytes`.
void reserve_worker_stacks(size_t bytes);

// True when `needed` bytes fit in allocatable_bytes(); otherwise reports
// "<what>: <needed> needed, <available> available" and returns false.
bool fits_in_memory(const char* what, size_t needed);
