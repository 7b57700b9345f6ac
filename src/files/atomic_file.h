#pragma once

#include <string>

// A file the program writes replaces an older one only once it is complete:
// it is written under a temporary name in the same folder (so the rename
// cannot cross file systems) and renamed over the target. Failures are
// reported on stderr under `path` and leave the older file as it was.
//
// While a temporary file exists, SIGINT, SIGTERM and SIGHUP remove it before
// the process dies of the signal (a signal the process was started with
// ignored stays ignored). One temporary file at a time.

// Creates an empty file beside `path`, with the mode a plain new file gets;
// *temp receives its name.
bool create_file_beside(const std::string& path, std::string* temp);

// Renames `temp` over `path`; on failure removes `temp`.
bool move_into_place(const std::string& temp, const std::string& path);

// Removes `temp` after a failed write.
void discard_file_beside(const std::string& temp);

// Writes `content` to `path` atomically as above.
bool write_file_atomically(const std::string& path, const std::string& content);
