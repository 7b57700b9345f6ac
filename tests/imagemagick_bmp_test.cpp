// Paletted BMPs as ImageMagick writes them: RLE8 whose rows also encode their
// padding when the width is not a multiple of 4. The program must read back
// the picture ImageMagick was given and filter it like the CPU reference.
//
// The reference is that picture, not ImageMagick's reading of its own file:
// ImageMagick 6.9.11 reads files 1 or 2 pixels wide back with their top rows
// lost, where Pillow reads them as written; at every other width here the two
// agree with the picture.
#include <IL/il.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devil_environment.h"
#include "frame_fixture.h"
#include "image/load_input.h"
#include "run_binary.h"
#include "top_row_first.h"

namespace {

// Plain vectors: the files and images here are never page-locked.
using bytes = std::vector<unsigned char>;
using run_binary::outcome;
using run_binary::work_folder;

const std::string binary = LAPLACE_BENCH_BINARY;
// Empty when ImageMagick was not found at configure time.
const std::string convert = IMAGEMAGICK_CONVERT;

struct size_case {
    int width;
    int height;
};

// RGB bytes, top row first: more than 16 colours, so that ImageMagick writes
// 8-bit pixels, and fewer than 256, so that its palette holds them exactly.
bytes picture_rgb(size_case s) {
    bytes rgb;
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x) {
            const int i = (x * 7 + y * 13) % 199;
            rgb.insert(rgb.end(), {static_cast<unsigned char>(i * 37 % 256),
                                   static_cast<unsigned char>((i * 101 + 60) % 256),
                                   static_cast<unsigned char>(255 - i * 13 % 256)});
        }
    return rgb;
}

// RGB bytes to BGR, the order the loader and a 24-bit BMP hold them in.
bytes swap_red_blue(bytes pixels) {
    for (size_t i = 0; i + 2 < pixels.size(); i += 3) std::swap(pixels[i], pixels[i + 2]);
    return pixels;
}

class imagemagick_rle8 : public testing::TestWithParam<size_case> {};

TEST_P(imagemagick_rle8, is_read_and_filtered_as_written) {
    if (convert.empty()) GTEST_SKIP() << "ImageMagick's convert was not found at configure time";
    const size_case s = GetParam();
    const std::string size = std::to_string(s.width) + "x" + std::to_string(s.height);
    work_folder folder;
    run_binary::write_file(folder.path / "picture.rgb", picture_rgb(s));
    // ImageMagick's default for a paletted BMP3 is RLE8.
    const outcome wrote = run_binary::run(
        convert, folder.path,
        {"-size", size, "-depth", "8", "rgb:picture.rgb", "-type", "Palette", "BMP3:input.bmp"});
    ASSERT_EQ(wrote.status, 0) << wrote.err;
    const std::string written = run_binary::read_file(folder.path / "input.bmp");
    const bytes file(written.begin(), written.end());
    ASSERT_GT(file.size(), 34u);
    ASSERT_EQ(file[28], 8) << "bits per pixel";
    ASSERT_EQ(file[30], 1) << "compression: RLE8";

    const bytes expected = swap_red_blue(picture_rgb(s));
    input_image image;
    testing::internal::CaptureStderr();
    const bool loaded = load_input_from_memory("input.bmp", file.data(), file.size(), &image);
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(loaded) << said;
    const bytes got = top_row_first(image);
    ilDeleteImages(1, &image.name);
    EXPECT_EQ(got, expected);

    const outcome run = run_binary::run(binary, folder.path, {"--device", "standin"});
    ASSERT_EQ(run.status, 0) << run.err;
    int width = 0, height = 0;
    bytes saved;
    ASSERT_TRUE(run_binary::read_bmp24(run_binary::read_file(folder.path / "output.bmp"), &width,
                                       &height, &saved));
    EXPECT_EQ(width, s.width);
    EXPECT_EQ(height, s.height);
    const frame_fixture::bytes filtered = frame_fixture::cpu_laplacian(
        frame_fixture::bytes(expected.begin(), expected.end()), s.width, s.height);
    EXPECT_EQ(saved, bytes(filtered.begin(), filtered.end()));
}

// Every width from 1 to 41, so that each amount of row padding (0 to 3
// pixels) comes up many times, 17 rows high; then one and two rows.
std::vector<size_case> sizes() {
    std::vector<size_case> cases;
    for (int width = 1; width <= 41; ++width) cases.push_back({width, 17});
    for (int width : {17, 18, 19, 41})
        for (int height : {1, 2}) cases.push_back({width, height});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(sizes, imagemagick_rle8, testing::ValuesIn(sizes()),
                         [](const testing::TestParamInfo<size_case>& info) {
                             return "width_" + std::to_string(info.param.width) + "_height_" +
                                    std::to_string(info.param.height);
                         });

}  // namespace
