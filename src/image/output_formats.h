#pragma once

// The image formats the output can be saved in, chosen by the output path's
// extension. Only formats that Debian's DevIL 1.7.8 writes correctly for a
// 24-bit image are listed, each with a check that the file it wrote is whole:
// DevIL reports a failed write for some formats and not for others.

#include <IL/il.h>

#include <cstdint>
#include <string>
#include <vector>

struct output_format {
    const char* extension;  // lower case, with its dot
    ILenum devil_type;
    // DevIL writes the rows bottom-up; an image held that way is saved
    // without DevIL flipping a copy of it.
    bool stored_bottom_up;
    // True when the file open at `fd`, of `size` bytes, holds all of a
    // width x height image; otherwise sets *why.
    bool (*is_whole)(int fd, uint64_t size, uint64_t width, uint64_t height, std::string* why);
    // Mends what DevIL writes wrong in the file open read-write at `fd`, of
    // `size` bytes, before the check; null when nothing needs mending.
    bool (*complete)(int fd, uint64_t size, std::string* why);
    // The largest width and height its header (or the library writing it)
    // holds; 0 when it holds any size the input may have.
    uint64_t max_side;
};

// The format `path`'s extension names, matched without regard to case. When
// there is none, sets *why to one line naming the extension (or its absence)
// and listing the writable ones, and returns nullptr.
const output_format* output_format_for(const char* path, std::string* why);

// Every extension output_format_for takes, lower case with its dot, in the
// order the refusal lists them.
std::vector<const char*> writable_extensions();
