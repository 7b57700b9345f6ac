#pragma once

#include <string>
#include <vector>

// The two stdout lines, "CPU TIME: 0.1351" and "CUDA time: 0.0385": seconds
// with four decimals, the median of the repetitions.
void print_timing_line(const char* label, const std::vector<double>& seconds);

// Four decimals keep fewer than three significant digits of a figure under
// 10 ms, as a GPU's whole interval at 1080p is (0.0005). For such a run, the
// stderr line that gives both figures in milliseconds to three significant
// digits; empty when both lines are precise enough or a pass has no figure.
std::string milliseconds_notice(const std::vector<double>& cpu_seconds,
                                const std::vector<double>& gpu_seconds);
