/*
 * Checks destinations before any work. json_destination_ok checks that the --json path can be
 * written and is not OUTPUT or INPUT. output_destination_ok checks that OUTPUT can be written in
 * its format and is not a standard stream. Each reports a refusal through report_error and returns
 * false.
 */
#include "destination_checks.h"

#include <string>

#include "common/diagnostics.h"
#include "files/destination.h"
#include "image/save_output.h"

bool json_destination_ok(const run_options& options) {
    if (options.json_path.empty()) return true;
    destination json;
    std::string why;
    if (!check_destination(options.json_path, true, &json, &why)) {
        report_error(options.json_path.c_str(), why.c_str());
        return false;
    }
    const std::pair<const char*, const std::string*> others[] = {{"OUTPUT", &options.output},
                                                                 {"INPUT", &options.input}};
    for (const auto& [name, path] : others) {
        // A sweep saves no image: its OUTPUT is only the default name.
        if (options.sweep && path == &options.output) continue;
        // Compared by the files' identities, not by the path text.
        if (!same_file(json.identity, identify_file(*path))) continue;
        const std::string complaint = "--json " + options.json_path + " is the same file as " +
                                      name + " " + *path + "; see laplace_bench --help";
        report_error("command line", complaint.c_str());
        return false;
    }
    return true;
}

bool output_destination_ok(const run_options& options) {
    destination output;
    std::string why;
    // Short-circuit: the format is checked only when the destination passed, so why holds the
    // first failure.
    if (check_destination(options.output, false, &output, &why) &&
        output_format_ok(options.output.c_str(), &why)) {
        // The image would land after the timing lines or the messages.
        if (output.descriptor < 0) return true;
        // Any other non-negative descriptor is treated as standard error.
        why = output.descriptor == 1 ? "it is the program's standard output"
                                     : "it is the program's standard error";
    }
    report_error(options.output.c_str(), why.c_str());
    return false;
}
