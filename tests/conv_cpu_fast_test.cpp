#include "cpu/conv_cpu_fast.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cstdint>
#include <string>
#include <vector>

#include "frame/padded_frame.h"
#include "frame_fixture.h"

using namespace frame_fixture;

namespace {

enum class picture { zeros, full, top_left, top_right, bottom_left, bottom_right, noise };

const char* picture_name(picture kind) {
    switch (kind) {
        case picture::zeros:
            return "zeros";
        case picture::full:
            return "full";
        case picture::top_left:
            return "top_left";
        case picture::top_right:
            return "top_right";
        case picture::bottom_left:
            return "bottom_left";
        case picture::bottom_right:
            return "bottom_right";
        case picture::noise:
            return "noise";
    }
    return "?";
}

bytes make_picture(picture kind, int width, int height) {
    const size_t size = 3 * static_cast<size_t>(width) * static_cast<size_t>(height);
    if (kind == picture::noise)
        return noise_image(width, height, static_cast<uint32_t>(width * 7919 + height));
    bytes pixels(size, kind == picture::full ? 255 : 0);
    const auto light = [&](int x, int y) {
        const size_t at = 3 * (static_cast<size_t>(y) * static_cast<size_t>(width) + x);
        // Bright in one channel, dim in another: the clamp goes both ways
        // around it, and a channel mix-up shows.
        pixels[at] = 255;
        pixels[at + 2] = 7;
    };
    if (kind == picture::top_left) light(0, 0);
    if (kind == picture::top_right) light(width - 1, 0);
    if (kind == picture::bottom_left) light(0, height - 1);
    if (kind == picture::bottom_right) light(width - 1, height - 1);
    return pixels;
}

struct fast_case {
    int width;
    int height;
    picture kind;
    int threads;
    int path = -1;  // a vector path by number; -1: the one conv_cpu_fast picks
};

std::string case_name(const testing::TestParamInfo<fast_case>& info) {
    const fast_case& c = info.param;
    const std::string path = c.path < 0 ? "" : std::string(conv_cpu_fast_path_name(c.path)) + "_";
    return path + std::to_string(c.width) + "x" + std::to_string(c.height) + "_" +
           picture_name(c.kind) + "_" + std::to_string(c.threads) + "t";
}

// Strips, small blocks and a band wider than the filter's 512-byte chunk
// (171 pixels), each with every kind of picture, on one thread and two.
std::vector<fast_case> picture_cases() {
    const struct {
        int width, height;
    } shapes[] = {{1, 1}, {1, 9}, {9, 1}, {1, 70}, {70, 1}, {2, 2}, {7, 6}, {345, 9}};
    const picture kinds[] = {picture::zeros,     picture::full,        picture::top_left,
                             picture::top_right, picture::bottom_left, picture::bottom_right,
                             picture::noise};
    std::vector<fast_case> cases;
    for (const auto& shape : shapes) {
        for (picture kind : kinds) {
            for (int threads : {1, 2}) cases.push_back({shape.width, shape.height, kind, threads});
        }
    }
    return cases;
}

// Row lengths in bytes around every vector length (16, 32, 64 bytes) and
// their multiples, odd and even, around the filter's 512-byte chunks, and
// past its widest strip (16384 bytes), where rows are cut into strips. Each
// row of a frame starts at another alignment, so the short first chunk that
// aligns the output takes every length.
std::vector<fast_case> width_cases() {
    std::vector<fast_case> cases;
    const auto add_widths = [&](int first, int last) {
        for (int width = first; width <= last; ++width)
            cases.push_back({width, 5, picture::noise, 2});
    };
    add_widths(1, 70);
    add_widths(127, 130);
    add_widths(255, 258);
    add_widths(339, 344);
    add_widths(681, 684);
    add_widths(2729, 2732);
    add_widths(5461, 5464);
    return cases;
}

// The cases above on every vector path of the build, each where the
// processor runs it: conv_cpu_fast itself takes only the widest.
std::vector<fast_case> every_path_cases() {
    std::vector<fast_case> cases;
    for (int path = 0; path < conv_cpu_fast_path_count(); ++path) {
        for (std::vector<fast_case> some : {picture_cases(), width_cases()}) {
            for (fast_case c : some) {
                c.path = path;
                cases.push_back(c);
            }
        }
    }
    return cases;
}

// Runs each case on its own number of OpenMP threads.
class FastFilter : public testing::TestWithParam<fast_case> {
protected:
    void SetUp() override {
        saved_threads_ = omp_get_max_threads();
        const int path = GetParam().path;
        if (path >= 0 && !conv_cpu_fast_path_runs(path))
            GTEST_SKIP() << "this processor cannot run the " << conv_cpu_fast_path_name(path)
                         << " path";
        omp_set_num_threads(GetParam().threads);
    }
    void TearDown() override { omp_set_num_threads(saved_threads_); }

private:
    int saved_threads_ = 1;
};

// Both filters start from output frames of the same junk, so the whole frames
// must agree: interior bytes, and a border neither may write.
TEST_P(FastFilter, MatchesConvCpuByteForByte) {
    const fast_case& c = GetParam();
    const bytes pixels = make_picture(c.kind, c.width, c.height);
    const bytes in_frame = laplacian_input_frame(pixels, c.width, c.height);
    const int padded_width = c.width + 2 * frame_border;
    bytes expected(in_frame.size(), 0x5a);
    float filter[25];
    fill_laplacian(filter);
    conv_cpu(c.height, c.width, padded_width, filter, in_frame.data(), expected.data());
    bytes actual(in_frame.size(), 0x5a);
    if (c.path < 0) {
        conv_cpu_fast(c.height, c.width, padded_width, in_frame.data(), actual.data());
    } else {
        conv_cpu_fast_on(c.path, c.height, c.width, padded_width, in_frame.data(), actual.data());
    }
    for (size_t i = 0; i < expected.size(); ++i) {
        const size_t pixel = i / 3;
        ASSERT_EQ(actual[i], expected[i])
            << "frame pixel (" << pixel % static_cast<size_t>(padded_width) << ", "
            << pixel / static_cast<size_t>(padded_width) << ") channel " << i % 3;
    }
}

INSTANTIATE_TEST_SUITE_P(Pictures, FastFilter, testing::ValuesIn(picture_cases()), case_name);
INSTANTIATE_TEST_SUITE_P(Widths, FastFilter, testing::ValuesIn(width_cases()), case_name);
INSTANTIATE_TEST_SUITE_P(EveryPath, FastFilter, testing::ValuesIn(every_path_cases()), case_name);

TEST(FastFilterEmpty, WritesNothing) {
    const struct { int width, height; } cases[] = {{0, 3}, {3, 0}};
    for (const auto& c : cases) {
        bytes in_frame(frame_size(c.width, c.height), 0);
        bytes out_frame(in_frame.size(), 0x5a);
        conv_cpu_fast(c.height, c.width, c.width + 4, in_frame.data(), out_frame.data());
        EXPECT_EQ(out_frame, bytes(in_frame.size(), 0x5a)) << c.width << "x" << c.height;
    }
}

}  // namespace
