#pragma once

#include <cstddef>

// Faults in every whole page of a fresh block, writable, before the block is
// first written: one system call per worker thread (one for a block under a
// few MiB) costs less than one page fault per 4 KiB page, in a virtual
// machine especially. The huge pages that lie wholly inside the block are
// asked for first, so that where the kernel has them a 2 MiB page costs one
// fault and one release instead of 512. Only a speed-up: where the kernel
// cannot (before Linux 5.14, or short of memory) it does nothing and the
// pages fault in as they are written. False then, so that a caller who needs
// the pages in before a timed step can write them itself.
bool prefault_for_writing(void* block, size_t bytes);

// A block of `bytes` on a mapping of its own, starting on a page boundary
// (on a huge page boundary from 2 MiB up), every page of it faulted in
// (written, where prefault_for_writing cannot); its bytes are zero. Null when
// the memory cannot be mapped. Unlike a block from malloc, the whole mapping
// asks for huge pages, so it can still be resized in place or moved by the
// kernel without a copy.
unsigned char* map_fresh_block(size_t bytes);

// Resizes a block from map_fresh_block to `bytes`, keeping the bytes both
// sizes hold; pages it gains are faulted in. Returns the block, perhaps
// moved, or null, when the old block stays as it was.
unsigned char* remap_fresh_block(unsigned char* block, size_t bytes);

// Releases a block from map_fresh_block or remap_fresh_block; null is fine.
void unmap_fresh_block(unsigned char* block);

// The owner of a block from map_fresh_block.
struct fresh_block_deleter {
    void operator()(unsigned char* block) const { unmap_fresh_block(block); }
};
