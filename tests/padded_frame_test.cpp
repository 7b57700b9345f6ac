#include "frame/padded_frame.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>

#include "frame/fresh_memory.h"
#include "frame_fixture.h"

using namespace frame_fixture;

namespace {

TEST(PaddedFrame, SizeIsPaddedWidthTimesPaddedHeightTimesThree) {
    EXPECT_EQ(frame_bytes(644, 484), 935088u);
    EXPECT_EQ(frame_bytes(5, 5), 75u);
    EXPECT_EQ(frame_bytes(0, 5), 0u);
    EXPECT_EQ(frame_bytes(-3, 5), 0u);
}

TEST(PaddedFrame, OnePixelImageSitsAtBytes36To38) {
    unsigned char* in_frame = nullptr;
    unsigned char* out_frame = nullptr;
    const unsigned char pixel[3] = {1, 2, 3};
    ASSERT_TRUE(prepare_frames(pixel, 1, 1, nullptr, &in_frame, &out_frame));
    for (int i = 0; i < 75; ++i) {
        EXPECT_EQ(in_frame[i], i >= 36 && i <= 38 ? i - 35 : 0) << "byte " << i;
    }
    free_host_buffers(&in_frame, &out_frame);
    EXPECT_EQ(in_frame, nullptr);
    EXPECT_EQ(out_frame, nullptr);
}

TEST(PaddedFrame, CopiesRoundTripAndLeaveTheBorderZero) {
    const int width = 7, height = 5;
    const bytes pixels = noise_image(width, height, 11);
    const bytes frame = laplacian_input_frame(pixels, width, height);
    const int padded_width = width + 4;
    for (int y = 0; y < height + 4; ++y) {
        for (int x = 0; x < padded_width; ++x) {
            const bool border = x < 2 || y < 2 || x >= width + 2 || y >= height + 2;
            for (int c = 0; c < 3; ++c) {
                const unsigned char expected =
                    border ? 0 : pixels[3 * ((y - 2) * width + (x - 2)) + c];
                ASSERT_EQ(frame[3 * (y * padded_width + x) + c], expected) << x << ", " << y;
            }
        }
    }
    bytes back(pixels.size(), 0);
    copy_from_frame(frame.data(), width, height, back.data());
    EXPECT_EQ(back, pixels);
}

// Two differing pixels; which comes first depends on which way up the rows
// are held. Frame rows 2 and 3 are picture rows 1 and 0 when held bottom up.
struct first_pixel_case {
    const char* name;
    bool bottom_up;
    int first_x;
    int first_y;
};

class CompareFrame : public ::testing::TestWithParam<first_pixel_case> {};

TEST_P(CompareFrame, CountsBytesAndNamesTheFirstPixelFromTheTop) {
    const first_pixel_case c = GetParam();
    const int width = 6, height = 4;
    const bytes pixels = noise_image(width, height, 5);
    bytes frame = laplacian_input_frame(pixels, width, height);
    int first_x = -1, first_y = -1;
    EXPECT_EQ(compare_frame_interior(frame.data(), pixels.data(), width, height, c.bottom_up,
                                     &first_x, &first_y),
              0u);
    const int padded_width = width + 4;
    frame[3 * ((2 + 3) * padded_width + 2 + 1) + 2] ^= 1;  // x 1 in row 3
    frame[3 * ((2 + 2) * padded_width + 2 + 4) + 0] ^= 1;  // x 4 in row 2
    frame[0] ^= 1;                                         // the border does not count
    EXPECT_EQ(compare_frame_interior(frame.data(), pixels.data(), width, height, c.bottom_up,
                                     &first_x, &first_y),
              2u);
    EXPECT_EQ(first_x, c.first_x);
    EXPECT_EQ(first_y, c.first_y);
}

INSTANTIATE_TEST_SUITE_P(RowOrders, CompareFrame,
                         ::testing::Values(first_pixel_case{"top_down", false, 4, 2},
                                           first_pixel_case{"bottom_up", true, 1, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PaddedFrame, ImpossibleSizesAllocateNothing) {
    // NOLINTNEXTLINE(performance-no-int-to-ptr): a pointer that must be overwritten
    unsigned char* in_frame = reinterpret_cast<unsigned char*>(uintptr_t{1});
    unsigned char* out_frame = in_frame;
    const unsigned char pixel[3] = {1, 2, 3};
    // A padded width of 0.
    EXPECT_FALSE(prepare_frames(pixel, -frame_border * 2, 8, nullptr, &in_frame, &out_frame));
    EXPECT_EQ(in_frame, nullptr);
    EXPECT_EQ(out_frame, nullptr);
}

// Frames prepared from a recycled block that still holds other bytes: every
// byte of the input frame must be the image or the zero border, and the
// output frame all zero.
struct prepare_case {
    const char* name;
    int width;
    int height;
    bool recycled;
    // Bytes of the recycled block beyond the frame's (fewer when negative).
    long extra_bytes;
};

void PrintTo(const prepare_case& c, std::ostream* os) { *os << c.name; }

class PrepareFrames : public ::testing::TestWithParam<prepare_case> {};

TEST_P(PrepareFrames, LeaveOnlyTheImageAndZeros) {
    const prepare_case& c = GetParam();
    const bytes pixels = noise_image(c.width, c.height, 3);
    const size_t size = frame_size(c.width, c.height);
    unsigned char* recycled = nullptr;
    if (c.recycled) {
        const size_t block = static_cast<size_t>(static_cast<long>(size) + c.extra_bytes);
        recycled = map_fresh_block(block);
        // prepare_frames below takes the block over.
        ASSERT_NE(recycled, nullptr);
        std::memset(recycled, 0xEE, block);
    }
    unsigned char* in_frame = nullptr;
    unsigned char* out_frame = nullptr;
    ASSERT_TRUE(prepare_frames(pixels.data(), c.width, c.height, recycled, &in_frame, &out_frame));
    EXPECT_EQ(bytes(in_frame, in_frame + size), laplacian_input_frame(pixels, c.width, c.height));
    EXPECT_EQ(bytes(out_frame, out_frame + size), bytes(size, 0));
    // Its pages are its own, so that page-locking both frames cannot meet
    // on a shared page.
    EXPECT_EQ(
        reinterpret_cast<uintptr_t>(out_frame) % static_cast<uintptr_t>(sysconf(_SC_PAGESIZE)), 0u);
    free_host_buffers(&in_frame, &out_frame);
}

const prepare_case prepare_cases[] = {
    {"fresh", 7, 5, false, 0},
    {"recycled_smaller", 7, 5, true, -100},
    {"recycled_same_size", 7, 5, true, 0},
    {"recycled_larger", 7, 5, true, 4096},
    {"one_pixel", 1, 1, true, 0},
    {"one_row", 9, 1, true, -20},
    {"one_column", 1, 9, true, 0},
    {"recycled_pages_smaller", 300, 200, true, -20000},
    {"recycled_pages_larger", 300, 200, true, 40000},
    {"recycled_huge_pages_smaller", 1000, 800, true, -100000},
};

INSTANTIATE_TEST_SUITE_P(Blocks, PrepareFrames, ::testing::ValuesIn(prepare_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
