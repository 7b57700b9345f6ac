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

// Creates an empty file beside `path`, named .laplace_bench-XXXXXX (six
// letters or digits), readable and writable by its owner only; *temp
// receives its name.
bool create_file_beside(const std::string& path, std::string* temp);

// Gives `temp` the mode, owner and group of the regular file at `path` (the
// owner and group where the process may set them), or the mode a plain new
// file gets when there is none, and renames it over `path`; on failure
// removes `temp`.
bool move_into_place(const std::string& temp, const std::string& path);

// Removes `temp` after a failed write.
void discard_file_beside(const std::string& temp);

// Writes `size` bytes to `fd`, retrying after signals and short writes;
// false with *write_errno set on failure.
bool write_all(int fd, const char* data, size_t size, int* write_errno);

// Writes `content` to `path` atomically as above.
bool write_file_atomically(const std::string& path, const std::string& content);
