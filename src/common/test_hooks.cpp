/*
 * Reads the testing aids' environment variables when the build defines LAPLACE_BENCH_TEST_HOOKS,
 * each hook going through one lookup; otherwise every hook does nothing or returns false or
 * nullptr, and no variable is read.
 */
#include "common/test_hooks.h"

#ifdef LAPLACE_BENCH_TEST_HOOKS

#include <csignal>
#include <cstdlib>

namespace {

// Returns nullptr for an unset variable and for an empty one alike, so callers test only for
// nullptr.
const char* setting(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

}  // namespace

void test_stop_in_save() {
    if (setting("LAPLACE_BENCH_TEST_STOP_IN_SAVE") != nullptr) raise(SIGSTOP);
}

void test_stop_in_read() {
    if (setting("LAPLACE_BENCH_TEST_STOP_IN_READ") != nullptr) raise(SIGSTOP);
}

bool test_spoil_fast_cpu() { return setting("LAPLACE_BENCH_TEST_SPOIL_FAST_CPU") != nullptr; }

const char* test_standin_fault() { return setting("LAPLACE_BENCH_STANDIN_FAULT"); }

const char* test_standin_trace() { return setting("LAPLACE_BENCH_STANDIN_TRACE"); }

#else

void test_stop_in_save() {}
void test_stop_in_read() {}
bool test_spoil_fast_cpu() { return false; }
const char* test_standin_fault() { return nullptr; }
const char* test_standin_trace() { return nullptr; }

#endif
