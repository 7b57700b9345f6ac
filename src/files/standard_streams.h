#pragma once

// Stdout carries the two timing lines and nothing else; a reader that went
// away, a full device or a closed descriptor must all end the same way: one
// line on stderr and exit status 1, never a silent death by SIGPIPE.

// Call first thing in main. Ignores SIGPIPE, so that writes to a closed pipe
// fail with EPIPE instead, and gives each closed standard descriptor a
// placeholder on /dev/null: otherwise the next file the program opens would
// take its number and receive the timing lines. Stdout's placeholder is
// opened read-only, so writes to it still fail as they would on the closed
// descriptor. False, with the reason reported, when that cannot be done.
bool guard_standard_streams();

// printf to stdout and flush at once. The first failure is remembered for
// stdout_failure(); later lines are still attempted.
__attribute__((format(printf, 1, 2))) void print_stdout_line(const char* format, ...);

// Why writing to stdout failed, or nullptr while it has not.
const char* stdout_failure();
