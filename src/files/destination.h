#pragma once

#include <sys/types.h>

#include <string>

// Where a file the program writes (OUTPUT, the JSON report) lands, decided
// before any work, so that a destination that cannot be written is refused at
// once and one that is not a regular file is never renamed over.
//
//   nothing there yet      created through a temporary file beside it
//   a regular file         replaced atomically (atomic_file.h), keeping its
//                          mode, and its owner and group where permitted
//   a FIFO, a character    written into directly, streaming, with no atomic
//   device, the process's  replacement: what --json /dev/stdout or a FIFO
//   own stdout or stderr   means. A file that is the process's stdout or
//                          stderr is written through that descriptor, after
//                          what it already holds.
//   a folder, a socket,    refused
//   a block device
//
// Symbolic links are followed: the target is what is replaced or created
// (a dangling link creates its target), and the temporary file lies beside
// it. A loop of links is refused.

// Which file a path names: device and inode where it exists, else the path
// with its folder resolved.
struct file_identity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::string resolved;
};

enum class destination_kind { new_file, regular_file, stream };

struct destination {
    destination_kind kind = destination_kind::new_file;
    // Where a new or regular file is written: the path with links followed.
    std::string target;
    // A stream that is the process's stdout (1) or stderr (2); -1 otherwise.
    int descriptor = -1;
    file_identity identity;
};

// Checks `path` as a destination: the kinds above, its folder exists and is
// writable, no part of the path is a regular file. `dash_is_stdout`: "-"
// names stdout. False with *why (one line, e.g. "Is a directory", "its folder
// does not exist") when it cannot be written.
bool check_destination(const std::string& path, bool dash_is_stdout, destination* where,
                       std::string* why);

// The identity of `path` as opening it would find it (links followed).
file_identity identify_file(const std::string& path);

bool same_file(const file_identity& a, const file_identity& b);

// Opens the stream `where` names for writing (a duplicate of the descriptor
// for stdout or stderr); -1 with *why set on failure. Opening a FIFO waits
// for its reader.
int open_stream(const std::string& path, const destination& where, std::string* why);

// Writes `content` to `path` as check_destination finds it now; failures are
// reported on stderr under `path`.
bool write_to_destination(const std::string& path, const std::string& content);
