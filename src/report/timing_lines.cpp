/*
 * Prints the median timing lines and decides when they need a millisecond notice. The notice is
 * built only when a median, written with four decimals, shows fewer than three significant digits.
 */
#include "report/timing_lines.h"

#include <cstdio>

#include "files/standard_streams.h"
#include "report/statistics.h"

namespace {

// Significant digits of `seconds` as print_timing_line prints it.
int printed_significant_digits(double seconds) {
    char text[64];
    std::snprintf(text, sizeof text, "%.4f", seconds);
    int digits = 0;
    bool leading = true;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') continue;
        // Zeros before the first nonzero digit do not count: 0.0385 gives 385, three digits, while
        // 0.0005 gives one.
        if (leading && *c == '0') continue;
        leading = false;
        ++digits;
    }
    return digits;
}

// Milliseconds to three significant digits, without an exponent for long passes.
std::string three_digit_milliseconds(double seconds) {
    const double ms = seconds * 1e3;
    char text[64];
    // Fewer decimals as ms grows keeps three significant digits: 38.46 ms prints as 38.5, 138.2 ms
    // as 138.
    if (ms >= 100.0) {
        std::snprintf(text, sizeof text, "%.0f", ms);
    } else if (ms >= 10.0) {
        std::snprintf(text, sizeof text, "%.1f", ms);
    } else if (ms >= 1.0) {
        std::snprintf(text, sizeof text, "%.2f", ms);
    } else {
        // The # flag keeps trailing zeros, so 0.5 ms prints as 0.500.
        std::snprintf(text, sizeof text, "%#.3g", ms);
    }
    return text;
}

}  // namespace

void print_timing_line(const char* label, const std::vector<double>& seconds) {
    print_stdout_line("%s: %.4f\n", label, median_of(seconds));
}

std::string milliseconds_notice(const std::vector<double>& cpu_seconds,
                                const std::vector<double>& gpu_seconds) {
    if (cpu_seconds.empty() || gpu_seconds.empty()) return "";
    const double cpu = median_of(cpu_seconds);
    const double gpu = median_of(gpu_seconds);
    if (printed_significant_digits(cpu) >= 3 && printed_significant_digits(gpu) >= 3) return "";
    return "in milliseconds: CPU TIME " + three_digit_milliseconds(cpu) + " ms, CUDA time " +
           three_digit_milliseconds(gpu) + " ms; --report breaks the CUDA time down";
}
