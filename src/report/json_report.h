#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "cli/options.h"
#include "common/device_info.h"
#include "common/link_and_clocks.h"
#include "common/run_figures.h"
#include "report/statistics.h"

// The parts a run's document shares with a sweep's; fields keep the order
// the docs give them in.
nlohmann::ordered_json program_object();
nlohmann::ordered_json options_object(const run_options& options);
nlohmann::ordered_json device_object(const device_info& device);
// {"count", "min", "median", "max"}, or null for no values.
nlohmann::ordered_json summary_or_null(const sample_summary& summary);
// One NVML reading of the link and clocks; null without NVML.
nlohmann::ordered_json link_and_clocks_or_null(const std::optional<link_and_clocks>& reading);
// Indented, ending with a line break; text that is not UTF-8 is replaced.
std::string json_document_text(const nlohmann::ordered_json& document);

// The version of the document's shape: a reader refuses one it does not know.
// 2: a plain run and a sweep share it, points of series keyed by variant.
constexpr int json_schema_version = 2;

// A run's or a sweep's facts and figures as one JSON document: program and
// library versions, options, device, the link and clocks, every point with
// every series and its repetitions, the ratios, the sizes skipped and the
// crossovers (a sweep's), the first error reported and the exit status.
// docs/report.md documents every field.
std::string json_report_text(const run_options& options, const run_figures& figures);

// Writes that document to `path`, as every file the program writes
// (files/destination.h: a regular file is replaced only once the new one is
// complete, a stream is written into, "-" is stdout). Failures are reported
// on stderr; false then.
bool write_json_report(const std::string& path, const run_options& options,
                       const run_figures& figures);
