#include "common/diagnostics.h"

#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>

namespace {

// The stand-in reports from its stream threads too.
std::mutex first_error_lock;
std::string first_error;

// On a terminal a progress line may stand where this message goes: return to
// the line's start and clear it first (harmless when there is none).
void start_line() {
    static const bool terminal = isatty(STDERR_FILENO) == 1;
    if (terminal) std::fputs("\r\033[K", stderr);
}

}  // namespace

std::string escape_control_characters(const char* text) {
    std::string shown;
    for (const char* c = text; *c != '\0'; ++c) {
        const auto byte = static_cast<unsigned char>(*c);
        if (byte >= 0x20 && byte != 0x7f) {
            shown.push_back(*c);
        } else if (byte == '\n') {
            shown += "\\n";
        } else if (byte == '\t') {
            shown += "\\t";
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", byte);
            shown += hex;
        }
    }
    return shown;
}

void report_error(const char* what, const char* why) {
    const std::string line = escape_control_characters(what) + ": " + escape_control_characters(why);
    {
        const std::lock_guard<std::mutex> hold(first_error_lock);
        if (first_error.empty()) first_error = line;
    }
    start_line();
    std::fprintf(stderr, "laplace_bench: %s\n", line.c_str());
}

void report_notice(const char* text) {
    start_line();
    std::fprintf(stderr, "laplace_bench: %s\n", escape_control_characters(text).c_str());
}

const char* first_error_reported() {
    const std::lock_guard<std::mutex> hold(first_error_lock);
    return first_error.empty() ? nullptr : first_error.c_str();
}
