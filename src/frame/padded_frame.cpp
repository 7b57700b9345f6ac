#include "frame/padded_frame.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "frame/fresh_memory.h"

namespace {

size_t row_bytes(int width) { return 3 * static_cast<size_t>(width); }

size_t frame_stride(int width) { return row_bytes(width + 2 * frame_border); }

// Offset of image pixel (0, y) in a frame for an image of the given width.
size_t interior_offset(int width, int y) {
    return frame_stride(width) * static_cast<size_t>(y + frame_border) + size_t{3} * frame_border;
}

// Zeroes the border of a frame, leaving its interior as it is.
void clear_border(unsigned char* frame, int padded_width, int padded_height) {
    const size_t stride = row_bytes(padded_width);
    const size_t rows = static_cast<size_t>(padded_height);
    const size_t side = size_t{3} * frame_border;
    std::memset(frame, 0, stride * frame_border);
    std::memset(frame + stride * (rows - frame_border), 0, stride * frame_border);
    // Each row's right border and the next row's left border are adjacent.
    for (size_t y = frame_border; y < rows - frame_border; ++y)
        std::memset(frame + stride * y - side, 0, 2 * side);
    std::memset(frame + stride * (rows - frame_border) - side, 0, side);
}

}  // namespace

size_t frame_bytes(int padded_width, int padded_height) {
    if (padded_width <= 0 || padded_height <= 0) return 0;
    const size_t row = row_bytes(padded_width);
    if (static_cast<size_t>(padded_height) > SIZE_MAX / row) return 0;
    return row * static_cast<size_t>(padded_height);
}

void free_host_buffers(unsigned char** in_frame, unsigned char** out_frame) {
    unmap_fresh_block(*in_frame);
    unmap_fresh_block(*out_frame);
    *in_frame = nullptr;
    *out_frame = nullptr;
}

void clear_frame(unsigned char* frame, int padded_width, int padded_height) {
    std::memset(frame, 0, frame_bytes(padded_width, padded_height));
}

bool prepare_frames(const unsigned char* pixels, int width, int height, unsigned char* recycled,
                    unsigned char** in_frame, unsigned char** out_frame) {
    *in_frame = nullptr;
    *out_frame = nullptr;
    const int padded_width = width + 2 * frame_border;
    const int padded_height = height + 2 * frame_border;
    const size_t bytes = frame_bytes(padded_width, padded_height);
    unsigned char* in = nullptr;
    if (bytes != 0) in = recycled != nullptr ? remap_fresh_block(recycled, bytes) : map_fresh_block(bytes);
    if (in == nullptr) {
        unmap_fresh_block(recycled);
        return false;
    }
    *in_frame = in;
    // The output frame's pages are its own: page-locking works on whole
    // pages, and a driver refuses to lock a page that the input frame's
    // registration already holds. All of them are faulted in here, so that
    // its first touch is not inside the CPU pass's interval, and are zero.
    *out_frame = map_fresh_block(bytes);
    if (*out_frame == nullptr) {
        free_host_buffers(in_frame, out_frame);
        return false;
    }
    // Every byte of the input frame is written once: the border here, the
    // interior by the copy.
    clear_border(*in_frame, padded_width, padded_height);
    copy_into_frame(pixels, width, height, *in_frame);
    return true;
}

void copy_into_frame(const unsigned char* pixels, int width, int height, unsigned char* frame) {
    if (width <= 0) return;
    for (int y = 0; y < height; ++y) {
        std::memcpy(frame + interior_offset(width, y), pixels + row_bytes(width) * y,
                    row_bytes(width));
    }
}

void copy_from_frame(const unsigned char* frame, int width, int height, unsigned char* pixels) {
    if (width <= 0) return;
    for (int y = 0; y < height; ++y) {
        std::memcpy(pixels + row_bytes(width) * y, frame + interior_offset(width, y),
                    row_bytes(width));
    }
}

size_t compare_frame_interior(const unsigned char* frame, const unsigned char* pixels, int width,
                              int height, bool bottom_up, int* first_x, int* first_y) {
    size_t differing = 0;
    // Rows in the picture's order, top first, so that the first difference
    // found is the first a viewer sees.
    for (int y = 0; y < height; ++y) {
        const int row = bottom_up ? height - 1 - y : y;
        const unsigned char* frame_row = frame + interior_offset(width, row);
        const unsigned char* image_row = pixels + row_bytes(width) * row;
        if (std::memcmp(frame_row, image_row, row_bytes(width)) == 0) continue;
        for (size_t i = 0; i < row_bytes(width); ++i) {
            if (frame_row[i] == image_row[i]) continue;
            if (differing == 0) {
                *first_x = static_cast<int>(i / 3);
                *first_y = y;
            }
            ++differing;
        }
    }
    return differing;
}
