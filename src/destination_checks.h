#pragma once

#include "cli/options.h"

// The destinations are looked at before any work, so that a run of minutes
// is not lost to a bad path found only at the save (files/destination.h).

// The --json file, when given, can be written, and names neither OUTPUT nor
// INPUT: writing it there would destroy that file. OUTPUT may be INPUT: the
// input is read whole before the save. False when refused (reported; exit
// status 1, and no JSON can be written).
bool json_destination_ok(const run_options& options);

// OUTPUT can be written, in the format its extension names, and is not the
// file stdout or stderr write to. False when refused (reported; exit status 1).
bool output_destination_ok(const run_options& options);
