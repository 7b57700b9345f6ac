#include "cpu/worker_threads.h"

#include <omp.h>
#include <pthread.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/diagnostics.h"
#include "frame/memory_budget.h"

namespace {

constexpr int threads_per_processor_max = 4;

// The stack each worker gets: what OMP_STACKSIZE or GOMP_STACKSIZE asks
// for, else the process's default thread stack.
size_t worker_stack_size() {
    size_t bytes = 0;
    for (const char* name : {"OMP_STACKSIZE", "GOMP_STACKSIZE"}) {
        const char* text = std::getenv(name);
        if (text == nullptr || !parse_stack_size(text, &bytes)) continue;
        // The runtime refuses a size below the minimum and keeps the default.
        if (bytes >= static_cast<size_t>(PTHREAD_STACK_MIN)) return bytes;
        break;
    }
    pthread_attr_t defaults;
    if (pthread_getattr_default_np(&defaults) != 0) return 0;
    if (pthread_attr_getstacksize(&defaults, &bytes) != 0) bytes = 0;
    pthread_attr_destroy(&defaults);
    return bytes;
}

// Workers wait here, so that all of them are alive at once, as in the
// runtime's pool: a process limit counts live threads.
pthread_mutex_t gate = PTHREAD_MUTEX_INITIALIZER;

extern "C" void* wait_at_gate(void*) {
    pthread_mutex_lock(&gate);
    pthread_mutex_unlock(&gate);
    return nullptr;
}

// Starts up to `count` threads with `stack` bytes each and ends them; returns
// how many started, and in *why the error that stopped the next one.
int start_and_end(int count, size_t stack, int* why) {
    *why = 0;
    pthread_attr_t attributes;
    if ((*why = pthread_attr_init(&attributes)) != 0) return 0;
    if (stack != 0 && (*why = pthread_attr_setstacksize(&attributes, stack)) != 0) {
        pthread_attr_destroy(&attributes);
        return 0;
    }
    std::vector<pthread_t> started;
    pthread_mutex_lock(&gate);
    for (int i = 0; i < count; ++i) {
        pthread_t thread;
        if ((*why = pthread_create(&thread, &attributes, wait_at_gate, nullptr)) != 0) break;
        started.push_back(thread);
    }
    pthread_mutex_unlock(&gate);
    for (const pthread_t thread : started) pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    return static_cast<int>(started.size());
}

// More threads than a few per processor only queue for the processors and
// cost a stack each: OMP_NUM_THREADS=100000 would start as many as the host
// allows. Caps the count with one notice; returns the count to start.
int capped_thread_count() {
    const int asked = omp_get_max_threads();
    // The processors this process may run on, its affinity mask respected.
    const int processors = omp_get_num_procs();
    const int cap = threads_per_processor_max * (processors > 0 ? processors : 1);
    if (asked <= cap) return asked;
    omp_set_num_threads(cap);
    const std::string notice = "worker threads: " + std::to_string(asked) + " asked for, more than " +
                               std::to_string(threads_per_processor_max) + " for each of the " +
                               std::to_string(processors) +
                               " processors this process may run on; running on " +
                               std::to_string(cap);
    report_notice(notice.c_str());
    return cap;
}

}  // namespace

bool parse_stack_size(const char* text, size_t* bytes) {
    // strtoull as the runtime uses it: leading blanks, a sign ("-1" wraps).
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (errno != 0 || end == text) return false;
    while (std::isspace(static_cast<unsigned char>(*end))) ++end;
    int shift = 10;
    if (*end != '\0') {
        switch (std::tolower(static_cast<unsigned char>(*end))) {
            case 'b':
                shift = 0;
                break;
            case 'k':
                break;
            case 'm':
                shift = 20;
                break;
            case 'g':
                shift = 30;
                break;
            default:
                return false;
        }
        ++end;
        while (std::isspace(static_cast<unsigned char>(*end))) ++end;
        if (*end != '\0') return false;
    }
    if (value > (static_cast<unsigned long long>(SIZE_MAX) >> shift)) return false;
    *bytes = static_cast<size_t>(value) << shift;
    return true;
}

void prepare_worker_threads() {
    const int wanted = capped_thread_count();
    const size_t stack = worker_stack_size();
    int why = 0;
    const size_t mapped_before = address_space_used();
    const int usable_threads = 1 + start_and_end(wanted - 1, stack, &why);
    // The C library keeps some ended threads' stacks mapped for reuse: those
    // count as used already.
    const size_t mapped_after = address_space_used();
    const size_t kept = mapped_after > mapped_before ? mapped_after - mapped_before : 0;
    const size_t stacks = static_cast<size_t>(usable_threads - 1) * stack;
    if (usable_threads < wanted) {
        omp_set_num_threads(usable_threads);
        const std::string notice = "worker threads: only " + std::to_string(usable_threads) +
                                   " of " + std::to_string(wanted) + " could start (" +
                                   std::strerror(why) + "); running on " +
                                   std::to_string(usable_threads);
        report_notice(notice.c_str());
    }
    reserve_worker_stacks(stacks > kept ? stacks - kept : 0);
}
