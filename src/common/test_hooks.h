#pragma once

// Testing aids. They live only in the test build of the program
// (laplace_bench_hooked, whose tests/CMakeLists.txt sets the target property
// LAPLACE_BENCH_TEST_HOOKS): in the program as installed each is inert and no
// environment variable is read for it. An empty setting is no setting.

// LAPLACE_BENCH_TEST_STOP_IN_SAVE: the process stops itself (SIGSTOP) once the
// temporary file of a save exists, so that a test can act at that moment.
void test_stop_in_save();

// LAPLACE_BENCH_TEST_STOP_IN_READ: the same once the input's bytes are read,
// before the file is looked at again.
void test_stop_in_read();

// LAPLACE_BENCH_TEST_SPOIL_FAST_CPU: whether to flip one byte of every fast
// CPU filter result, so that the check has a difference to find.
bool test_spoil_fast_cpu();

// LAPLACE_BENCH_STANDIN_FAULT: the runtime fault the stand-in injects
// (docs/testing.md), or nullptr.
const char* test_standin_fault();

// LAPLACE_BENCH_STANDIN_TRACE: the file the stand-in traces its calls to, or
// nullptr.
const char* test_standin_trace();
