#pragma once

// Fills a `width` x `height` picture from a `source_width` x
// `source_height` one by repeating it from the top left corner, or cropping
// it where it is larger: picture pixel (x, y) is source pixel (x mod
// source_width, y mod source_height), y counted from the top row. Both
// buffers hold rows of 3*width bytes with no gap, the bottom row first when
// `bottom_up`, as the loaded image keeps them.
void tile_pixels(const unsigned char* source, int source_width, int source_height,
                 unsigned char* pixels, int width, int height, bool bottom_up);
