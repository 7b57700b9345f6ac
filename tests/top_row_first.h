#pragma once

#include <cstddef>
#include <vector>

#include "image/load_input.h"

// Row y of a loaded picture, 0 being the top row, whichever order the rows
// are in.
inline const unsigned char* picture_row(const input_image& image, int y) {
    const int row = image.bottom_up ? image.height - 1 - y : y;
    return image.pixels + static_cast<size_t>(row) * 3 * static_cast<size_t>(image.width);
}

// A loaded picture's pixels with the top row first, whichever order the
// loader keeps the rows in.
inline std::vector<unsigned char> top_row_first(const input_image& image) {
    const size_t row_bytes = 3 * static_cast<size_t>(image.width);
    std::vector<unsigned char> pixels;
    pixels.reserve(row_bytes * static_cast<size_t>(image.height));
    for (int y = 0; y < image.height; ++y) {
        const unsigned char* row = picture_row(image, y);
        pixels.insert(pixels.end(), row, row + row_bytes);
    }
    return pixels;
}
