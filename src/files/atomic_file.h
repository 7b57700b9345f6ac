#pragma once

#include <string>

// A file the program writes replaces an older one only once it is complete:
// it is written under a temporary name in the same folder (so the rename
// cannot cross file systems) and renamed over the target. Failures are
// reported on stderr under the target's path and leave the older file as it
// was.
//
// After the checks, nothing is opened again by a name: the new file is
// written, given its mode and owner through the descriptor that created it,
// and renamed relative to a descriptor of its folder. Anyone who may write in
// that folder can still rename things there, but cannot make the program
// write into, or change the owner of, a file a link points to.
//
// While a temporary file exists, SIGINT, SIGTERM and SIGHUP remove it before
// the process dies of the signal (a signal the process was started with
// ignored stays ignored). One temporary file at a time.

// The folder part of `path`: "." when it has none.
std::string folder_of(const std::string& path);

// The last part of `path`, after its last '/'.
std::string name_of(const std::string& path);

// A new file beside the one it is to replace.
struct file_beside {
    std::string path;    // the file it replaces, for messages
    int folder = -1;     // the folder both lie in
    int fd = -1;         // the new file, open for writing
    std::string name;    // its temporary name in the folder
};

// Creates an empty file beside `path` (whose links the caller has followed),
// named .laplace_bench-XXXXXX (six letters or digits), readable and writable
// by its owner only, and opens its folder.
bool create_file_beside(const std::string& path, file_beside* file);

// Gives the new file the mode, owner and group of the regular file it
// replaces (the owner and group where the process may set them), or the mode
// a plain new file gets when there is none, closes it and renames it over its
// target; on failure removes it.
bool move_into_place(file_beside* file);

// Removes the new file after a failed write.
void discard_file_beside(file_beside* file);

// Writes `size` bytes to `fd`, retrying after signals and short writes;
// false with *write_errno set on failure.
bool write_all(int fd, const char* data, size_t size, int* write_errno);

// Writes `content` to `path` atomically as above.
bool write_file_atomically(const std::string& path, const std::string& content);
