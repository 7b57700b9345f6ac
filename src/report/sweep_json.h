#pragma once

#include <string>

#include "cli/options.h"
#include "common/sweep_figures.h"

// A sweep as one JSON document: program, options, device, every point with
// every series and its repetitions, the sizes skipped, the crossovers and the
// exit status. docs/sweep.md documents every field.
std::string sweep_json_text(const run_options& options, const sweep_figures& figures);

// Writes that document to `path`, replacing an older file only once the new
// one is complete. Failures are reported on stderr; false then.
bool write_sweep_json(const std::string& path, const run_options& options,
                      const sweep_figures& figures);
