/*
 * Checks the plain 5x5 filter on three-channel byte images, through the fixture helpers and, in
 * the last test, by calling conv_cpu on padded frames directly. Uniform images show that each
 * pixel near the edge loses exactly the window pixels that fall outside the image. Tables with a
 * single coefficient pin which entry weighs which neighbour, how fractions truncate and how sums
 * clamp. An output frame filled with junk shows that only the interior is written.
 */
#include "cpu/conv_cpu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "frame/padded_frame.h"
#include "frame_fixture.h"

using namespace frame_fixture;

namespace {

int clamp_byte(int value) { return std::min(255, std::max(0, value)); }

// Image pixels in the 5x5 window of (x, y): the Laplacian of a uniform image
// of value v is 25*v minus v times that count.
int pixels_in_window(int x, int y, int width, int height) {
    // The window is clipped to the image on each side. For example, x = 0 in width 9 gives min(2,
    // 8) - 0 + 1 = 3 columns, so a corner counts 9 pixels.
    const int columns = std::min(x + 2, width - 1) - std::max(x - 2, 0) + 1;
    const int rows = std::min(y + 2, height - 1) - std::max(y - 2, 0) + 1;
    return columns * rows;
}

class UniformImage : public ::testing::TestWithParam<int> {};

TEST_P(UniformImage, EachRingGetsTheMissingWindowPixels) {
    const int value = GetParam();
    const int width = 9, height = 8;
    const bytes pixels(size_t{3} * width * height, static_cast<unsigned char>(value));
    const bytes result = cpu_laplacian(pixels, width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // For example, a corner of value 20 gives (25 - 9) * 20 = 320, which clamps to 255.
            const int expected = clamp_byte((25 - pixels_in_window(x, y, width, height)) * value);
            for (int c = 0; c < 3; ++c) {
                ASSERT_EQ(result[3 * (y * width + x) + c], expected)
                    << "pixel (" << x << ", " << y << ") channel " << c;
            }
        }
    }
}

// 10: every ring below 255 (0, 50, 90, 100, 160); 20: corners clamp; 255: all but
// the inside clamp.
INSTANTIATE_TEST_SUITE_P(Values, UniformImage, ::testing::Values(10, 20, 255),
                         [](const auto& info) { return "value_" + std::to_string(info.param); });

TEST(ConvCpu, SingleBrightPixelKeepsItselfAndClearsItsWindow) {
    const int size = 9;
    bytes pixels(size_t{3} * size * size, 0);
    // Lighting a single channel also checks that channels never mix.
    pixels[3 * (4 * size + 4) + 1] = 255;  // green channel only
    const bytes result = cpu_laplacian(pixels, size, size);
    for (size_t i = 0; i < result.size(); ++i) {
        // The window's other pixels get negative sums that clamp to 0, while the lit byte clamps
        // to 255.
        EXPECT_EQ(result[i], i == 3 * (4 * size + 4) + 1 ? 255 : 0) << "byte " << i;
    }
}

TEST(ConvCpu, OnePixelImageIsTwentyFourTimesItsValueClamped) {
    const struct {
        unsigned char value;
        unsigned char expected;
    } cases[] = {{0, 0}, {10, 240}, {11, 255}, {255, 255}};
    for (const auto& c : cases) {
        const bytes result = cpu_laplacian(bytes{c.value, c.value, c.value}, 1, 1);
        EXPECT_EQ(result, (bytes{c.expected, c.expected, c.expected})) << int(c.value);
    }
}

// A table with a single 1 at row r, column k moves the image by (k-2, r-2):
// this pins down which table index weighs which window position.
TEST(ConvCpu, ShiftTablesMoveTheImage) {
    const int width = 7, height = 6;
    const bytes pixels = noise_image(width, height, 7);
    const struct { int row, column; } cases[] = {{0, 0}, {0, 1}, {3, 4}, {2, 2}};
    for (const auto& c : cases) {
        float filter[25] = {};
        // The table is laid out row by row, so index 5 * row + column.
        filter[5 * c.row + c.column] = 1.0f;
        const bytes result = cpu_filtered(pixels, width, height, filter);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                // A source position outside the image reads the zero border, so those outputs are
                // 0.
                const int sx = x + c.column - 2, sy = y + c.row - 2;
                const bool inside = sx >= 0 && sx < width && sy >= 0 && sy < height;
                for (int ch = 0; ch < 3; ++ch) {
                    const int expected = inside ? pixels[3 * (sy * width + sx) + ch] : 0;
                    ASSERT_EQ(result[3 * (y * width + x) + ch], expected)
                        << "row " << c.row << " column " << c.column << " at (" << x << ", " << y
                        << ")";
                }
            }
        }
    }
}

// Fractions truncate toward zero and the sum saturates at both ends.
TEST(ConvCpu, NonLaplacianTablesTruncateAndClamp) {
    const struct {
        float coefficient;
        unsigned char value;
        unsigned char expected;
    } cases[] = {
        {0.5f, 3, 1},      // centre only: 1.5 -> 1
        {2.0f, 200, 255},  // 400 -> 255
        {-1.0f, 200, 0},   // -200 -> 0
    };
    for (const auto& c : cases) {
        float filter[25] = {};
        // Index 12 is row 2, column 2: the window's centre.
        filter[12] = c.coefficient;
        const bytes result = cpu_filtered(bytes{c.value, c.value, c.value}, 1, 1, filter);
        EXPECT_EQ(result[0], c.expected) << c.coefficient << " * " << int(c.value);
    }
}

TEST(ConvCpu, WritesOnlyTheInteriorOfTheOutputFrame) {
    // Zero-width and zero-height images still have border bytes that must stay untouched.
    const struct { int width, height; } cases[] = {{5, 4}, {0, 3}, {3, 0}};
    for (const auto& c : cases) {
        const bytes pixels = noise_image(c.width, c.height, 3);
        const bytes in_frame = laplacian_input_frame(pixels, c.width, c.height);
        bytes out_frame(in_frame.size(), 0x5a);
        float filter[25];
        fill_laplacian(filter);
        // The row stride is the width plus a 2-pixel border on each side.
        conv_cpu(c.height, c.width, c.width + 4, filter, in_frame.data(), out_frame.data());
        // Mark the interior as written; every other byte must still hold 0x5a.
        const bytes marks(pixels.size(), 0x5a);
        copy_into_frame(marks.data(), c.width, c.height, out_frame.data());
        EXPECT_EQ(std::count(out_frame.begin(), out_frame.end(), 0x5a),
                  static_cast<long>(out_frame.size()))
            << c.width << "x" << c.height;
    }
}

}  // namespace
