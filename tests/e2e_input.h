#pragma once

// A 24-bit input file for runs of the binary, and the edge image the program
// must save for it.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "bmp_bytes.h"
#include "frame_fixture.h"
#include "run_binary.h"

namespace e2e_input {

struct input_file {
    int width, height;
    bmp_bytes::bytes file;
    frame_fixture::bytes expected;  // the filtered picture, top row first, file channel order
};

inline input_file make_input(int width, int height, uint32_t seed = 42) {
    const frame_fixture::bytes bgr = frame_fixture::noise_image(width, height, seed);
    bmp_bytes::picture picture{width, height, {}};
    for (size_t i = 0; i < bgr.size(); i += 3)
        picture.pixels.push_back({bgr[i + 2], bgr[i + 1], bgr[i]});
    return {width, height, bmp_bytes::encode(picture, bmp_bytes::fields{}, {}),
            frame_fixture::cpu_laplacian(bgr, width, height)};
}

// `output` (in the folder, output.bmp unless the run named another) is a
// 24-bit BMP of the input's size holding its edge image.
inline void expect_saved(const run_binary::work_folder& folder, const input_file& input,
                         const run_binary::fs::path& output = "output.bmp") {
    int width = 0, height = 0;
    std::vector<unsigned char> pixels;
    ASSERT_TRUE(run_binary::read_bmp24(run_binary::read_file(folder.path / output), &width, &height,
                                       &pixels));
    EXPECT_EQ(width, input.width);
    EXPECT_EQ(height, input.height);
    EXPECT_EQ(pixels, input.expected);
}

}  // namespace e2e_input
