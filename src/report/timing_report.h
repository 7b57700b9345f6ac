#pragma once

#include <string>

#include "cli/options.h"
#include "common/run_figures.h"

// The table --report shows after the run: the image, the device, each pass's
// spread, the copies and the kernel, cold against warm, and the CPU/GPU ratio.
std::string timing_report_text(const run_options& options, const run_figures& figures);

// Writes that table to stderr.
void print_timing_report(const run_options& options, const run_figures& figures);
