#include "common/diagnostics.h"

#include <unistd.h>

#include <cstdio>

namespace {

// On a terminal a progress line may stand where this message goes: return to
// the line's start and clear it first (harmless when there is none).
void start_line() {
    static const bool terminal = isatty(STDERR_FILENO) == 1;
    if (terminal) std::fputs("\r\033[K", stderr);
}

}  // namespace

void report_error(const char* what, const char* why) {
    start_line();
    std::fprintf(stderr, "laplace_bench: %s: %s\n", what, why);
}

void report_notice(const char* text) {
    start_line();
    std::fprintf(stderr, "laplace_bench: %s\n", text);
}
