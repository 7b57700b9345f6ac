// A sweep point's picture: the input repeated from its top left corner, or
// cropped, whichever way up the rows are stored.
#include "frame/tile_pixels.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

// A picture whose every byte tells its pixel: 3 bytes (x, y, channel), y from the top.
std::vector<unsigned char> labelled(int width, int height, bool bottom_up) {
    // Three bytes per pixel, with the sizes multiplied as size_t.
    std::vector<unsigned char> pixels(3 * static_cast<size_t>(width) * static_cast<size_t>(height));
    for (int y = 0; y < height; ++y) {
        // Bottom-up storage puts the top row last: with height 4, y = 0 is written to stored row
        // 3.
        const int row = bottom_up ? height - 1 - y : y;
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < 3; ++c) {
                // Channel 0 holds x, channel 1 holds y and channel 2 holds 200; x and y fit in a
                // byte only while the sides stay under 256, as they do in every case here.
                pixels[3 * (static_cast<size_t>(row) * width + x) + c] =
                    static_cast<unsigned char>(c == 0   ? x
                                               : c == 1 ? y
                                                        : 200);
            }
        }
    }
    return pixels;
}

// The source and output sizes, and one row order that applies to both pictures.
struct tile_case {
    const char* name;
    int source_width, source_height, width, height;
    bool bottom_up;
};

// Lets gtest print the case by its name in failure messages.
void PrintTo(const tile_case& c, std::ostream* os) { *os << c.name; }

class TilePixels : public ::testing::TestWithParam<tile_case> {};

TEST_P(TilePixels, RepeatsFromTheTopLeft) {
    const tile_case& c = GetParam();
    const std::vector<unsigned char> source =
        labelled(c.source_width, c.source_height, c.bottom_up);
    // Filled with 0xEE, so a pixel the call leaves unwritten fails at least the check on channel
    // 2.
    std::vector<unsigned char> pixels(3 * static_cast<size_t>(c.width) * c.height, 0xEE);
    tile_pixels(source.data(), c.source_width, c.source_height, pixels.data(), c.width, c.height,
                c.bottom_up);
    for (int y = 0; y < c.height; ++y) {
        const int row = c.bottom_up ? c.height - 1 - y : y;
        for (int x = 0; x < c.width; ++x) {
            const unsigned char* pixel = &pixels[3 * (static_cast<size_t>(row) * c.width + x)];
            // Tiling maps output x to x modulo the source width: with a 5-wide source and a
            // 13-wide output, x = 12 reads source column 2, while a crop only ever reads x itself.
            ASSERT_EQ(pixel[0], x % c.source_width) << "at " << x << ", " << y;
            ASSERT_EQ(pixel[1], y % c.source_height) << "at " << x << ", " << y;
            ASSERT_EQ(pixel[2], 200) << "at " << x << ", " << y;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, TilePixels,
                         ::testing::Values(tile_case{"same_size", 5, 4, 5, 4, false},
                                           tile_case{"repeated_with_a_part_left", 5, 4, 13, 9,
                                                     false},
                                           tile_case{"repeated_bottom_up", 5, 4, 13, 9, true},
                                           tile_case{"cropped", 9, 7, 4, 3, false},
                                           tile_case{"cropped_bottom_up", 9, 7, 4, 3, true},
                                           tile_case{"wider_and_shorter", 3, 6, 10, 2, true},
                                           tile_case{"from_one_pixel", 1, 1, 3, 2, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
