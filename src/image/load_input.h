#pragma once

#include <IL/il.h>

#include <cstddef>
#include <memory>
#include <string>

#include "frame/fresh_memory.h"

// The input image as the filters see it: width*height pixels at three bytes
// per pixel (blue, green, red), rows of 3*width bytes with no gap, owned by
// the bound DevIL image, in the order the file stores them: bottom row first
// for most BMPs. The filter is the same upside down, so the rows are never
// turned over: the frames and the saved file keep that order, and the DevIL
// image's IL_IMAGE_ORIGIN says which it is, so ilSave writes it the right way
// up.
struct input_image {
    ILuint name;
    unsigned char* pixels;
    int width;
    int height;
    bool bottom_up;  // pixels starts with the picture's bottom row
    // The file's bytes as read (their headers perhaps rewritten), of no
    // further use once decoded: a block from map_fresh_block whose pages are
    // already touched, which the caller may take over instead of allocating
    // fresh memory. Null after load_input_from_memory.
    std::unique_ptr<unsigned char, fresh_block_deleter> file_bytes;
    size_t file_size;  // bytes in file_bytes
};

// Loads the BMP at `path` into a new, bound DevIL image of three bytes per
// pixel. On failure it reports on stderr, leaves no image behind and returns
// false. DevIL and ILU must have been initialised on this thread; DevIL is not
// thread-safe, so every call stays on that thread.
bool load_input_image(const char* path, input_image* image);

// The same for a BMP file already in memory; `what` names it in messages.
bool load_input_from_memory(const char* what, const unsigned char* data, size_t size,
                            input_image* image);

// The two halves of reading the input file, for tests of a file that changes
// underneath. open_input_file opens `path` without blocking (a FIFO must not
// hang the run) and returns its descriptor when it is a regular file within
// bmp_max_file_bytes, with *size its size; otherwise -1, with *why set.
// read_input_file reads the file at `fd` from its current offset into
// `buffer`, which must hold size + 1 bytes, and checks that it holds exactly
// `size` bytes: a file that shrank or grew since its size was taken, or whose
// modification or change time moved during the read (a rewrite in place at
// the same size), is refused ("the file changed while it was read"), since
// what was read may mix two versions of it.
int open_input_file(const char* path, size_t* size, std::string* why);
bool read_input_file(int fd, size_t size, unsigned char* buffer, std::string* why);
