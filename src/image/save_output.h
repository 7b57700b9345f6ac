#pragma once

#include <IL/il.h>

#include <cstdint>
#include <string>

// The output's extension picks the image format (see image/output_formats.h
// for the list); case does not matter.

// True when the image can be saved at `path`, in the format its extension
// names. Otherwise *why is one line saying what is wrong with the extension
// and listing the writable ones, e.g. "cannot write .xyz files; writable:
// .bmp .dib .png ...". Touches no file, so it can refuse a path before any work.
bool output_format_ok(const char* path, std::string* why);

// True when the header of the format `path`'s extension names holds a
// width x height image; otherwise *why names the limit, e.g. "65536×1
// pixels: a .tga file holds at most 65535 a side". Touches no file, so that
// a size the output cannot hold is refused before the passes.
bool output_size_ok(const char* path, uint64_t width, uint64_t height, std::string* why);

// Saves `image` (a DevIL image, three bytes per pixel) at `path`, in the
// format its extension names, where files/destination.h says. DevIL encodes
// it into memory, where it is checked; then the program writes the bytes: a
// file under a temporary name beside its target, renamed into place only once
// written (files/atomic_file.h), so an existing file survives any failure and
// no partial file is left behind; a FIFO or character device gets them
// copied into it. The image may be turned over in place, its origin
// following, so the picture saved is the same. Reports on stderr and returns
// false on failure.
bool save_output_image(const char* path, ILuint image);

// Encodes the bound image into the empty file open read-write at `fd`, in the
// format `path`'s extension names, and checks what landed there: DevIL's
// error stack, then that the file is whole (see output_format::is_whole).
// Failures are reported under `path`. The building block of
// save_output_image, exposed for tests of the check itself.
bool write_image_checked(int fd, const char* path);
