#pragma once

#include <cstddef>

// The filters run OpenMP parallel regions. When the runtime cannot start a
// worker thread there (a process or address-space limit, an absurd
// OMP_STACKSIZE), it prints its own message and ends the process, halfway
// through the run. So the program tries first whether the threads can start.

// Call once from main at start-up, before any parallel region. First caps
// the threads at 4 per processor the process may run on (one notice when
// OMP_NUM_THREADS asks for more). Then starts the
// worker threads the runtime would start, with the stack size it would give
// them, all alive at once, and ends them again. When fewer start than wanted,
// parallel regions of the calling thread are limited to those that did, with
// one notice on stderr. The limit holds for that thread only: a thread it
// creates that runs parallel regions (the stand-in's stream workers) takes it
// over itself. Records the stacks with reserve_worker_stacks for the memory
// check.
void prepare_worker_threads();

// The stack size OMP_STACKSIZE (or GOMP_STACKSIZE) asks for, read as the
// OpenMP runtime reads it: a number, then optionally B, K, M or G (any case;
// K when none), blanks allowed around them. False when the text is not such
// a value; the runtime then ignores it.
bool parse_stack_size(const char* text, size_t* bytes);
