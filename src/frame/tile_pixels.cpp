#include "frame/tile_pixels.h"

#include <cstddef>
#include <cstring>

namespace {

// The buffer row that holds picture row `y` (from the top).
int stored_row(int y, int height, bool bottom_up) { return bottom_up ? height - 1 - y : y; }

}  // namespace

void tile_pixels(const unsigned char* source, int source_width, int source_height,
                 unsigned char* pixels, int width, int height, bool bottom_up) {
    const size_t source_row_bytes = 3 * static_cast<size_t>(source_width);
    const size_t row_bytes = 3 * static_cast<size_t>(width);
    for (int y = 0; y < height; ++y) {
        const unsigned char* from =
            source + source_row_bytes * static_cast<size_t>(stored_row(y % source_height,
                                                                       source_height, bottom_up));
        unsigned char* to =
            pixels + row_bytes * static_cast<size_t>(stored_row(y, height, bottom_up));
        // Whole source rows, then the part of one that is left.
        for (size_t done = 0; done < row_bytes; done += source_row_bytes) {
            const size_t count =
                row_bytes - done < source_row_bytes ? row_bytes - done : source_row_bytes;
            std::memcpy(to + done, from, count);
        }
    }
}
