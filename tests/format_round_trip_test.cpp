// Every extension the program writes, read back by two decoders that share
// nothing with DevIL or with each other: Pillow and ImageMagick. A lossless
// format must give back the BMP output's pixels exactly, the right way up;
// JPEG close to them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "bmp_bytes.h"
#include "image/output_formats.h"
#include "run_binary.h"
#include "test_name.h"

namespace {

namespace fs = run_binary::fs;
using run_binary::outcome;
using run_binary::work_folder;

const std::string binary = LAPLACE_BENCH_BINARY;
// Empty when not found at configure time.
const std::string convert = IMAGEMAGICK_CONVERT;
const std::string python = DEBIAN_PYTHON3;

// A gradient, whose Laplacian is zero, with a bright square off the centre:
// the edge image is black but for the square's outline and the frame's
// border, so a picture turned over or shifted differs at once.
bmp_bytes::picture gradient_with_square() {
    bmp_bytes::picture picture{40, 28, {}};
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) {
            const bool square = x >= 6 && x < 16 && y >= 4 && y < 12;
            picture.pixels.push_back(
                square ? bmp_bytes::rgb{250, 250, 250}
                       : bmp_bytes::rgb{static_cast<unsigned char>(3 * x),
                                        static_cast<unsigned char>(4 * y), 90});
        }
    return picture;
}

// What `command` writes on stdout; false when it fails.
bool output_of(const std::string& command, std::string* out) {
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return false;
    char chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) out->append(chunk, n);
    return pclose(pipe) == 0;
}

// RGB bytes, top row first, as Pillow reads the file.
bool pillow_pixels(const fs::path& file, std::string* rgb) {
    return output_of(python +
                         " -c 'import sys; from PIL import Image; sys.stdout.buffer.write("
                         "Image.open(sys.argv[1]).convert(\"RGB\").tobytes())' " +
                         file.string(),
                     rgb);
}

// ImageMagick's coder for an extension where it reads another format under
// that name (.rgb is raw RGB to it, .dib a BMP without its file header).
std::string imagemagick_coder(std::string extension) {
    if (extension == "dib") return "bmp";
    if (extension == "rgb") return "sgi";
    return extension;
}

// RGB bytes, top row first, as ImageMagick reads the file.
bool imagemagick_pixels(const fs::path& file, const std::string& extension, std::string* rgb) {
    return output_of(convert + " " + imagemagick_coder(extension) + ":" + file.string() +
                         "[0] -depth 8 rgb:-",
                     rgb);
}

class FormatRoundTrip : public ::testing::TestWithParam<const char*> {
  protected:
    void SetUp() override {
        if (python.empty() || std::system((python + " -c 'import PIL' 2>/dev/null").c_str()) != 0)
            GTEST_SKIP() << "Pillow (Debian's python3-pil) is not installed";
        if (convert.empty()) GTEST_SKIP() << "ImageMagick's convert was not found at configure time";
    }
};

// Runs the program on `picture` twice, saving a BMP and an `extension`
// file, and reads the latter back with Pillow and, unless told not to,
// ImageMagick.
void expect_decoders_see_the_bmp_output(const bmp_bytes::picture& picture,
                                        const std::string& extension, bool imagemagick = true) {
    work_folder folder;
    ASSERT_NO_FATAL_FAILURE(run_binary::write_file(folder.path / "input.bmp",
                                                   bmp_bytes::encode(picture, {}, {})));
    const std::string output = "edges." + extension;
    for (const std::string& name : {std::string("edges.bmp"), output}) {
        const outcome run = run_binary::run(binary, folder.path, {"input.bmp", name});
        ASSERT_EQ(run.status, 0) << name << ": " << run.err;
    }
    int width = 0, height = 0;
    std::vector<unsigned char> bgr;
    ASSERT_TRUE(run_binary::read_bmp24(run_binary::read_file(folder.path / "edges.bmp"), &width,
                                       &height, &bgr));
    std::string expected(bgr.begin(), bgr.end());
    for (size_t i = 0; i + 2 < expected.size(); i += 3) std::swap(expected[i], expected[i + 2]);

    std::vector<std::pair<const char*, std::string>> decoded{{"Pillow", ""}};
    ASSERT_TRUE(pillow_pixels(folder.path / output, &decoded.back().second));
    if (imagemagick) {
        decoded.emplace_back("ImageMagick", "");
        ASSERT_TRUE(imagemagick_pixels(folder.path / output, extension, &decoded.back().second));
    }
    const bool lossy = extension == "jpg" || extension == "jpeg";
    for (auto& [decoder, pixels] : decoded) {
        const std::string* rgb = &pixels;
        ASSERT_EQ(rgb->size(), expected.size()) << decoder;
        if (!lossy) {
            EXPECT_TRUE(*rgb == expected) << decoder << " reads other pixels";
            continue;
        }
        // At the highest quality the error stays at the sharp edges; a
        // picture turned over would be off by hundreds along every outline.
        size_t total = 0;
        for (size_t i = 0; i < expected.size(); ++i)
            total += static_cast<size_t>(std::abs(static_cast<unsigned char>((*rgb)[i]) -
                                                  static_cast<unsigned char>(expected[i])));
        EXPECT_LT(static_cast<double>(total) / static_cast<double>(expected.size()), 4.0)
            << decoder;
    }
}

TEST_P(FormatRoundTrip, BothDecodersSeeTheBmpOutput) {
    expect_decoders_see_the_bmp_output(gradient_with_square(), std::string(GetParam()).substr(1));
}

// The largest side the format takes, as a row and as a column: its header
// holds it, and Pillow reads it back.
TEST_P(FormatRoundTrip, PillowReadsTheLargestSizeItHolds) {
    const std::string extension = std::string(GetParam()).substr(1);
    std::string why;
    const output_format* format = output_format_for(("edges." + extension).c_str(), &why);
    ASSERT_NE(format, nullptr) << why;
    const int largest = format->max_side != 0 ? static_cast<int>(format->max_side) : 65536;
    for (const auto& [width, height] : {std::pair{largest, 1}, std::pair{1, largest}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        // Long steps of small values, which the filter keeps (about 20 times
        // each value along a single row or column) and JPEG too.
        bmp_bytes::picture picture{width, height, {}};
        for (int i = 0; i < width * height; ++i)
            picture.pixels.push_back({static_cast<unsigned char>(i / 6000 % 13),
                                      static_cast<unsigned char>(i / 10000 % 13), 5});
        // Pillow alone: Debian's ImageMagick policy refuses sides above 16K.
        expect_decoders_see_the_bmp_output(picture, extension, false);
    }
}

INSTANTIATE_TEST_SUITE_P(Extensions, FormatRoundTrip, ::testing::ValuesIn(writable_extensions()),
                         [](const auto& info) { return test_name(info.param + 1); });

}  // namespace
