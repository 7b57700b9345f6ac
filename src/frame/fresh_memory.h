#pragma once

#include <cstddef>

// Faults in every whole page of a fresh block, writable, before the block is
// first written: one system call per worker thread (one for a block under a
// few MiB) costs less than one page fault per 4 KiB page, in a virtual
// machine especially. Only a speed-up: where the kernel cannot (before Linux
// 5.14, or short of memory) it does nothing and the pages fault in as they
// are written. False then, so that a caller who needs the pages in before a
// timed step can write them itself.
bool prefault_for_writing(void* block, size_t bytes);
