#pragma once

#include <string>

// Every failure the program reports is one line on stderr:
//   laplace_bench: <what failed>: <why>
// Control characters (a newline or an escape in a file name) are shown
// escaped, so that the line stays one line and sends nothing to a terminal.
void report_error(const char* what, const char* why);

// A notice that is not a failure, same prefix: "laplace_bench: <text>".
void report_notice(const char* text);

// "<what failed>: <why>" of the first error reported, escaped as on stderr;
// nullptr while there has been none.
const char* first_error_reported();

// `text` with each control character written as \n, \t or \xHH.
std::string escape_control_characters(const char* text);
