#pragma once

#include <string>

// The output's extension picks the image format (see image/output_formats.h
// for the list); case does not matter.

// True when the image can be saved at `path`, in the format its extension
// names. Otherwise *why is one line saying what is wrong with the extension
// and listing the writable ones, e.g. "cannot write .xyz files; writable:
// .bmp .dib .png ...". Touches no file, so it can refuse a path before any work.
bool output_format_ok(const char* path, std::string* why);

// Saves the bound DevIL image (three bytes per pixel) at `path`, in the format
// its extension names, where files/destination.h says. A file is written
// under a temporary name in the same folder as its target and renamed into
// place only after the write has been checked, so an existing file survives
// any failure and no partial file is left behind. A FIFO or character device
// gets the checked image copied into it. The bound image may be turned over in place, its origin following,
// so the picture saved is the same. Reports on stderr and returns false on
// failure.
bool save_output_image(const char* path);

// Writes the bound image to `file` directly, in the format `path`'s extension
// names, and checks what landed there: DevIL's error stack, then that the file
// is whole (see output_format::is_whole). Failures are reported under `path`.
// The building block of save_output_image, exposed for tests of the check
// itself.
bool write_image_checked(const char* file, const char* path);
