#pragma once

#include <string>

#include "common/run_figures.h"

// What a sweep prints on stdout: a heading naming the device (on the
// stand-in, that its GPU figures are CPU time), one row per point with each
// series' median in milliseconds, then each GPU series' crossover with each
// CPU filter.
std::string sweep_table_text(const run_figures& figures);
