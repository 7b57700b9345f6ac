#pragma once

#include <string>

// The program's version (the build's project version, e.g. "1.1.0").
const char* program_version();

// DevIL's version number (100 x major + 10 x minor + patch) as "1.7.8".
std::string devil_version_text(int version);

// DevIL's own answer, from the library this process loaded; ilInit() must
// have run.
int devil_version_found();

// What --version prints: the program, the CUDA runtime it was built with,
// the NVIDIA driver found, and DevIL, one a line.
std::string version_text();
