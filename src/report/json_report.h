#pragma once

#include <string>

#include "cli/options.h"
#include "common/run_figures.h"

// The run's facts and figures as one JSON document: program and library
// versions, options, image, device, every repetition, the summary and the
// first error reported and the exit status. The README documents every field.
std::string json_report_text(const run_options& options, const run_figures& figures);

// Writes that document to `path` (files/destination.h: a regular file is
// replaced only once the new one is complete, a stream is written into, "-"
// is stdout). Failures are reported on stderr; false then.
bool write_json_report(const std::string& path, const run_options& options,
                       const run_figures& figures);
