#include "image/save_output.h"

#include <IL/il.h>
#include <IL/ilu.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "frame_fixture.h"
#include "image/load_input.h"
#include "image/output_formats.h"
#include "run_binary.h"
#include "top_row_first.h"

namespace {

using pixels = std::vector<unsigned char>;

// 37x23: rows of 111 bytes, which a BMP pads. Blue follows x and green y, so
// a mirrored or upside-down picture, swapped channels or shifted rows all
// show; the ramps are smooth enough for JPEG to keep them close.
constexpr int width = 37;
constexpr int height = 23;
constexpr size_t picture_bytes = size_t{3} * width * height;

pixels picture() {
    pixels bgr;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            bgr.push_back(static_cast<unsigned char>(x * 255 / (width - 1)));
            bgr.push_back(static_cast<unsigned char>(y * 255 / (height - 1)));
            bgr.push_back(static_cast<unsigned char>(64 + (x + y) * 2));
        }
    }
    return bgr;
}

void devil_init() {
    ilInit();
    iluInit();
}

// DevIL holds one bound image: the picture, top row first, as the program
// leaves it before saving.
class SaveOutput : public ::testing::Test {
protected:
    void SetUp() override {
        devil_init();
        ilGenImages(1, &image_);
        ilBindImage(image_);
        pixels bgr = picture();
        ASSERT_TRUE(ilTexImage(width, height, 1, 3, IL_BGR, IL_UNSIGNED_BYTE, bgr.data()));
        ilRegisterOrigin(IL_ORIGIN_UPPER_LEFT);
    }
    void TearDown() override { ilDeleteImages(1, &image_); }

    std::string path(const std::string& name) const { return (folder_.path / name).string(); }

    ILuint image_ = 0;
    run_binary::work_folder folder_;
};

TEST_F(SaveOutput, WritesACompleteFileWithTheUsualMode) {
    const mode_t old_mask = umask(022);
    const std::string output = path("output.bmp");
    EXPECT_TRUE(save_output_image(output.c_str(), image_));
    umask(old_mask);
    struct stat saved {};
    ASSERT_EQ(stat(output.c_str(), &saved), 0);
    EXPECT_EQ(saved.st_size, 54 + 112 * height);  // rows of 111 bytes padded to 112
    EXPECT_EQ(saved.st_mode & 0777, 0644u);
    EXPECT_EQ(folder_.entries().size(), 1u);
}

// DevIL reports success when the device is full; the size check does not.
TEST_F(SaveOutput, AFullDeviceIsAFailedWrite) {
    const int full = open("/dev/full", O_RDWR | O_CLOEXEC);
    ASSERT_GE(full, 0);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(write_image_checked(full, "output.bmp"));
    close(full);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("laplace_bench: output.bmp: "),
              std::string::npos);
}

// The bound image read back with DevIL from `file`, top row first.
pixels read_back(const std::string& file) {
    ILuint name = 0;
    ilGenImages(1, &name);
    ilBindImage(name);
    pixels bgr;
    if (ilLoadImage(file.c_str()) && ilConvertImage(IL_BGR, IL_UNSIGNED_BYTE) &&
        ilGetInteger(IL_IMAGE_WIDTH) == width && ilGetInteger(IL_IMAGE_HEIGHT) == height &&
        (ilGetInteger(IL_IMAGE_ORIGIN) == IL_ORIGIN_UPPER_LEFT || iluFlipImage())) {
        const unsigned char* data = ilGetData();
        bgr.assign(data, data + picture_bytes);
    }
    ilDeleteImages(1, &name);
    return bgr;
}

struct format_case {
    const char* extension;
    // Largest difference allowed in any channel: 0 but for lossy formats.
    int tolerance;
};

void PrintTo(const format_case& c, std::ostream* os) { *os << c.extension; }

class EveryFormat : public SaveOutput, public ::testing::WithParamInterface<format_case> {};

// Saved after a BMP of the same image, as the saves may turn it over in
// memory: each must still write the picture the right way up.
TEST_P(EveryFormat, ReadsBackAsTheBmpSaveDoes) {
    const format_case format = GetParam();
    const std::string bmp = path("output.bmp");
    const std::string other = path(std::string("output") + format.extension);
    ASSERT_TRUE(save_output_image(bmp.c_str(), image_));
    ASSERT_TRUE(save_output_image(other.c_str(), image_));
    input_image reference{};
    ASSERT_TRUE(load_input_image(bmp.c_str(), &reference));
    const pixels expected = top_row_first(reference);
    ilDeleteImages(1, &reference.name);
    ASSERT_EQ(expected, picture());

    const pixels got = read_back(other);
    ASSERT_EQ(got.size(), expected.size()) << "DevIL cannot read " << other << " back";
    int worst = 0;
    for (size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::abs(got[i] - expected[i]));
    EXPECT_LE(worst, format.tolerance);
    EXPECT_EQ(folder_.entries().size(), 2u);
}

// A file-size limit cuts the file short halfway, as a full disk does; for
// several formats DevIL does not notice.
TEST_P(EveryFormat, AFileCutShortIsAFailedWrite) {
    const format_case format = GetParam();
    // Noise, which no format compresses much: half of any file is then far
    // more than the error line, which is captured to a file under the same
    // limit.
    frame_fixture::bytes noise = frame_fixture::noise_image(256, 128, 1);
    ASSERT_TRUE(ilTexImage(256, 128, 1, 3, IL_BGR, IL_UNSIGNED_BYTE, noise.data()));
    const std::string output = path(std::string("output") + format.extension);
    ASSERT_TRUE(save_output_image(output.c_str(), image_));
    struct stat whole {};
    ASSERT_EQ(stat(output.c_str(), &whole), 0);
    ASSERT_EQ(unlink(output.c_str()), 0);

    rlimit old_limit{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    rlimit limit = old_limit;
    limit.rlim_cur = static_cast<rlim_t>(whole.st_size / 2);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    ::testing::internal::CaptureStderr();
    const bool saved = save_output_image(output.c_str(), image_);
    const std::string said = ::testing::internal::GetCapturedStderr();
    setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_FALSE(saved);
    EXPECT_EQ(said.rfind("laplace_bench: " + output + ": ", 0), 0u) << said;
    EXPECT_TRUE(folder_.entries().empty());
}

// The checks behind that: a file one byte short is not whole.
TEST_P(EveryFormat, AFileOneByteShortIsNotWhole) {
    const std::string output = path(std::string("output") + GetParam().extension);
    ASSERT_TRUE(save_output_image(output.c_str(), image_));
    struct stat whole {};
    ASSERT_EQ(stat(output.c_str(), &whole), 0);
    ASSERT_EQ(truncate(output.c_str(), whole.st_size - 1), 0);
    std::string why;
    const output_format* format = output_format_for(output.c_str(), &why);
    ASSERT_NE(format, nullptr) << why;
    const int fd = open(output.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const bool accepted =
        format->is_whole(fd, static_cast<uint64_t>(whole.st_size - 1), width, height, &why);
    close(fd);
    EXPECT_FALSE(accepted);
    EXPECT_EQ(why.rfind("short write: ", 0), 0u) << why;
}

const format_case format_cases[] = {
    {".png", 0}, {".tga", 0}, {".ppm", 0}, {".pnm", 0}, {".tif", 0},  {".tiff", 0},
    {".psd", 0}, {".sgi", 0}, {".rgb", 0}, {".dib", 0}, {".jpg", 12}, {".jpeg", 12},
};

INSTANTIATE_TEST_SUITE_P(Formats, EveryFormat, ::testing::ValuesIn(format_cases),
                         [](const auto& info) { return std::string(info.param.extension + 1); });

TEST_F(SaveOutput, UpperCaseExtensionPicksTheFormat) {
    const std::string output = path("OUTPUT.PNG");
    std::string why;
    EXPECT_TRUE(output_format_ok(output.c_str(), &why)) << why;
    ASSERT_TRUE(save_output_image(output.c_str(), image_));
    EXPECT_EQ(run_binary::read_file(output).substr(0, 8), "\x89PNG\r\n\x1a\n");
}

struct refused_case {
    const char* name;
    const char* path;
    const char* reason;
};

void PrintTo(const refused_case& c, std::ostream* os) { *os << c.path; }

class RefusedPath : public SaveOutput, public ::testing::WithParamInterface<refused_case> {};

// Refused with one line that lists what can be written, and nothing is
// created.
TEST_P(RefusedPath, SaysWhyAndListsTheWritableExtensions) {
    const refused_case refused = GetParam();
    std::string why;
    EXPECT_FALSE(output_format_ok(refused.path, &why));
    EXPECT_EQ(why.rfind(std::string(refused.reason) + "; writable: .bmp ", 0), 0u) << why;
    EXPECT_NE(why.find(" .png"), std::string::npos) << why;
    EXPECT_EQ(why.find('\n'), std::string::npos) << why;

    const std::string output = path(refused.path);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(save_output_image(output.c_str(), image_));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "laplace_bench: " + output + ": " + why + "\n");
    EXPECT_TRUE(folder_.entries().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Paths, RefusedPath,
    ::testing::Values(
        refused_case{"unknown", "edges.xyz", "cannot write .xyz files"},
        refused_case{"readable_only", "edges.gif", "cannot write .gif files"},
        refused_case{"no_extension", "edges", "no extension to choose the image format by"},
        refused_case{"trailing_dot", "edges.", "no extension to choose the image format by"}),
    [](const auto& info) { return std::string(info.param.name); });

// Every format holds the largest size the input may have, or refuses it
// before a byte is written, naming its limit.
struct size_case {
    const char* extension;
    uint64_t largest;  // the largest side it takes
};

void PrintTo(const size_case& c, std::ostream* os) { *os << c.extension; }

class SizeLimit : public ::testing::TestWithParam<size_case> {};

TEST_P(SizeLimit, TakesTheLargestSideAndRefusesOneMore) {
    const size_case c = GetParam();
    const std::string path = std::string("edges") + c.extension;
    std::string why;
    EXPECT_TRUE(output_size_ok(path.c_str(), c.largest, 1, &why)) << why;
    EXPECT_TRUE(output_size_ok(path.c_str(), 1, c.largest, &why)) << why;
    if (c.largest == 65536) return;  // the input's own limit
    const std::string limit = " a side";
    for (const auto& [w, h] : {std::pair{c.largest + 1, uint64_t{1}}, {uint64_t{1}, c.largest + 1}}) {
        EXPECT_FALSE(output_size_ok(path.c_str(), w, h, &why));
        EXPECT_EQ(why, std::to_string(w) + "×" + std::to_string(h) + " pixels: a " +
                           c.extension + " file holds at most " + std::to_string(c.largest) +
                           limit);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, SizeLimit,
    ::testing::Values(size_case{".bmp", 65536}, size_case{".png", 65536},
                      size_case{".tif", 65536}, size_case{".ppm", 65536},
                      size_case{".jpg", 65500}, size_case{".tga", 65535},
                      size_case{".sgi", 65535}, size_case{".rgb", 65535},
                      size_case{".psd", 30000}),
    [](const auto& info) { return std::string(info.param.extension + 1); });

// The save itself refuses too, and writes nothing.
TEST_F(SaveOutput, ASizeTheHeaderCannotHoldIsRefusedAtTheSave) {
    std::vector<unsigned char> row(3 * 65536, 7);
    ASSERT_TRUE(ilTexImage(65536, 1, 1, 3, IL_BGR, IL_UNSIGNED_BYTE, row.data()));
    const std::string output = path("wide.tga");
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(save_output_image(output.c_str(), image_));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "laplace_bench: " + output + ": 65536×1 pixels: a .tga file holds at most 65535 a side\n");
    EXPECT_TRUE(folder_.entries().empty());
}

}  // namespace
