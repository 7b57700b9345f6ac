/*
 * Tests the BMP loader end to end. Files built by bmp_bytes at many bit depths, compressions,
 * header sizes and row orders are decoded by load_input_from_memory and load_input_image. Each
 * result must match the source picture pixel for pixel, read top row first, and the loader must
 * print the expected conversion notice on stderr. A failure table checks that unreadable or
 * non-BMP paths get one exact stderr line and leave image.name 0 and pixels null. A change table
 * calls open_input_file, alters the file's length, then calls read_input_file and checks the
 * reason. Each successful load creates a DevIL image that the test frees with ilDeleteImages.
 */
#include "image/load_input.h"

#include <IL/il.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ostream>
#include <string>

#include "bmp_bytes.h"
#include "devil_environment.h"
#include "run_binary.h"
#include "top_row_first.h"

namespace {

using bmp_bytes::bytes;
using bmp_bytes::fields;
using bmp_bytes::picture;
using bmp_bytes::rgb;

// A file name of its own for each test process, so that builds testing side by side do not meet.
std::string temp_path(const char* name) {
    // The process id keeps parallel test binaries apart, and `name` keeps the tests of one process
    // apart; for example, "rle8" becomes TempDir() + "load_input_test_<pid>_rle8".
    return testing::TempDir() + "load_input_test_" + std::to_string(getpid()) + "_" + name;
}

// `n` distinct colours.
std::vector<rgb> colours(int n) {
    std::vector<rgb> c;
    c.reserve(static_cast<size_t>(n));
    // Red is (37i + 200) mod 256, and 37 is odd, so red alone differs between any two of up to 256
    // colours; i = 0 gives (200, 60, 255) and i = 1 gives (237, 161, 242); blue is 255 - (13i mod
    // 256), so it stays in 0..255.
    for (int i = 0; i < n; ++i)
        c.push_back({static_cast<unsigned char>((i * 37 + 200) % 256),
                     static_cast<unsigned char>((i * 101 + 60) % 256),
                     static_cast<unsigned char>(255 - i * 13 % 256)});
    return c;
}

// `n` distinct colours, at most 64, that 5- and 6-bit channels both hold
// exactly.
std::vector<rgb> colours_16_bit(int n) {
    const auto& levels = bmp_bytes::exact_16_bit_levels;
    std::vector<rgb> c;
    c.reserve(static_cast<size_t>(n));
    // Index i % 8 picks red and 7 - i / 8 picks blue, so the (red, blue) pair differs for each i
    // below 64; past 63, 7 - i / 8 goes negative, hence the limit.
    for (int i = 0; i < n; ++i)
        c.push_back({levels[i % 8], levels[(i / 8 + 3 * i) % 8], levels[(7 - i / 8) % 8]});
    return c;
}

// 7×5 pixels: each row opens with a repeat (an RLE run) and goes on with five
// different pixels (an odd literal stretch); 7 pixels leave padding at every
// bit depth but 32.
picture sample(const std::vector<rgb>& c) {
    picture p{7, 5, {}};
    const size_t n = c.size();
    // Columns 0 and 1 both take colour y % n, forming the run; columns 2 to 6 take (5x + 2y) % n,
    // for example 10, 15, 20, 25, 30 on row 0 with n = 40; at 24 bits a 21-byte row pads to 24.
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            p.pixels.push_back(
                c[x < 2 ? static_cast<size_t>(y) % n : static_cast<size_t>(x * 5 + y * 2) % n]);
    return p;
}

fields kind(uint16_t bits, uint32_t compression = 0, uint32_t info_size = 40, bool top_down = false,
            uint32_t r = 0, uint32_t g = 0, uint32_t b = 0) {
    fields f;
    f.bits = bits;
    f.compression = compression;
    f.info_size = info_size;
    // Only the sign of height is set here: -1 asks for a top-down file; the masks go in red,
    // green, blue order and matter only with bitfields compression.
    f.height = top_down ? -1 : 1;
    f.masks[0] = r;
    f.masks[1] = g;
    f.masks[2] = b;
    return f;
}

struct kind_case {
    const char* name;
    fields f;
    std::vector<rgb> colours;
    // When true, `colours` is written into the file as its palette (see the encode call in the
    // test).
    bool paletted;
    // How the conversion notice names the file's pixels; empty for 24-bit.
    const char* notice;
};

std::string expected_notice(const char* kind) {
    // An empty kind means no conversion and no notice; "8-bit RLE" gives "laplace_bench: in.bmp:
    // converted 8-bit RLE pixels to 24-bit\n", where in.bmp is the name the tests pass to the
    // loader.
    return *kind == '\0'
               ? ""
               : std::string("laplace_bench: in.bmp: converted ") + kind + " pixels to 24-bit\n";
}

// Rows of `image` top first against `p`.
void expect_pixels(const input_image& image, const picture& p) {
    ASSERT_EQ(image.width, p.width);
    ASSERT_EQ(image.height, p.height);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const size_t at =
                static_cast<size_t>(y) * static_cast<size_t>(p.width) + static_cast<size_t>(x);
            // picture_row counts rows from the top whatever the file's order; each pixel takes 3
            // bytes stored blue, green, red, so q[0] is compared with blue.
            const unsigned char* q = picture_row(image, y) + 3 * static_cast<size_t>(x);
            const rgb want = p.pixels[at];
            EXPECT_TRUE(q[0] == want.b && q[1] == want.g && q[2] == want.r)
                << "pixel " << x << "," << y << ": got " << int{q[2]} << "," << int{q[1]} << ","
                << int{q[0]} << " want " << int{want.r} << "," << int{want.g} << "," << int{want.b};
        }
}

// Lets gtest print a failing parameter by its name rather than by its bytes.
void PrintTo(const kind_case& c, std::ostream* os) { *os << c.name; }

class kind_table : public testing::TestWithParam<kind_case> {};

TEST_P(kind_table, decodes_every_pixel_and_says_what_it_converted) {
    const kind_case& c = GetParam();
    const picture p = sample(c.colours);
    // Non-paletted kinds pass no palette; paletted ones pass the whole colour list, so sample's
    // indices stay inside it.
    const bytes file = bmp_bytes::encode(p, c.f, c.paletted ? c.colours : std::vector<rgb>{});
    input_image image;
    testing::internal::CaptureStderr();
    const bool loaded = load_input_from_memory("in.bmp", file.data(), file.size(), &image);
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(loaded) << said;
    EXPECT_EQ(said, expected_notice(c.notice));
    expect_pixels(image, p);
    // The DevIL image is freed before `image` is reused for the file load.
    ilDeleteImages(1, &image.name);

    // From a file the loader owns the bytes, and new headers may be written
    // over the old ones in place: the same pixels must come out.
    const std::string path = temp_path(c.name);
    // ASSERT_NO_FATAL_FAILURE stops this test when the helper's own assertion fails.
    ASSERT_NO_FATAL_FAILURE(run_binary::write_file(path, file));
    testing::internal::CaptureStderr();
    const bool loaded_file = load_input_image(path.c_str(), &image);
    const std::string said_file = testing::internal::GetCapturedStderr();
    // The file is removed before the assertion, so a failed load does not leave it behind.
    std::remove(path.c_str());
    ASSERT_TRUE(loaded_file) << said_file;
    expect_pixels(image, p);
    ilDeleteImages(1, &image.name);
}

constexpr uint32_t rle8 = bmp_bytes::rle8_compression;
constexpr uint32_t rle4 = bmp_bytes::rle4_compression;
constexpr uint32_t bitfields = bmp_bytes::bitfields_compression;

// Header sizes 12, 40, 52, 56, 108 and 124 are the OS/2 core, info, V2, V3, V4 and V5 BMP headers;
// paletted kinds use 2^bits colours, and 24-bit is the one depth that gives no notice.
const kind_case kind_cases[] = {
    {"paletted_1_bit", kind(1), colours(2), true, "1-bit paletted"},
    {"paletted_4_bit", kind(4), colours(16), true, "4-bit paletted"},
    {"paletted_8_bit", kind(8), colours(256), true, "8-bit paletted"},
    {"paletted_8_bit_short_palette",
     [] {
         // A 20-entry palette; sample draws only indices below 20 from colours(20).
         fields f = kind(8);
         f.colours_used = 20;
         return f;
     }(),
     colours(20), true, "8-bit paletted"},
    {"rle4", kind(4, rle4), colours(16), true, "4-bit RLE"},
    {"rle8", kind(8, rle8), colours(256), true, "8-bit RLE"},
    {"rgb_16_bit_555", kind(16), colours_16_bit(32), false, "16-bit"},
    {"bitfields_16_bit_555", kind(16, bitfields, 40, false, 0x7c00, 0x03e0, 0x001f),
     colours_16_bit(32), false, "16-bit"},
    {"bitfields_16_bit_565", kind(16, bitfields, 40, false, 0xf800, 0x07e0, 0x001f),
     colours_16_bit(32), false, "16-bit"},
    {"rgb_24_bit", kind(24), colours(40), false, ""},
    {"rgb_32_bit", kind(32), colours(40), false, "32-bit"},
    {"bitfields_32_bit", kind(32, bitfields, 40, false, 0xff, 0xff00, 0xff0000), colours(40), false,
     "32-bit"},
    {"bitfields_32_bit_10_bits", kind(32, bitfields, 40, false, 0x3ff00000, 0xffc00, 0x3ff),
     colours(40), false, "32-bit"},
    {"top_down_24_bit", kind(24, 0, 40, true), colours(40), false, ""},
    {"top_down_8_bit", kind(8, 0, 40, true), colours(256), true, "8-bit paletted"},
    {"top_down_1_bit", kind(1, 0, 40, true), colours(2), true, "1-bit paletted"},
    {"top_down_16_bit", kind(16, bitfields, 40, true, 0xf800, 0x07e0, 0x001f), colours_16_bit(32),
     false, "16-bit"},
    {"os2_1_bit", kind(1, 0, 12), colours(2), true, "1-bit paletted"},
    {"os2_4_bit", kind(4, 0, 12), colours(16), true, "4-bit paletted"},
    {"os2_8_bit", kind(8, 0, 12), colours(256), true, "8-bit paletted"},
    {"os2_24_bit", kind(24, 0, 12), colours(40), false, ""},
    {"info_52_16_bit_565", kind(16, bitfields, 52, false, 0xf800, 0x07e0, 0x001f),
     colours_16_bit(32), false, "16-bit"},
    {"info_56_32_bit", kind(32, bitfields, 56, false, 0xff0000, 0xff00, 0xff), colours(40), false,
     "32-bit"},
    {"v4_24_bit", kind(24, 0, 108), colours(40), false, ""},
    {"v4_8_bit", kind(8, 0, 108), colours(256), true, "8-bit paletted"},
    {"v4_16_bit_565", kind(16, bitfields, 108, false, 0xf800, 0x07e0, 0x001f), colours_16_bit(32),
     false, "16-bit"},
    {"v4_rle4", kind(4, rle4, 108), colours(16), true, "4-bit RLE"},
    {"v5_24_bit", kind(24, 0, 124), colours(40), false, ""},
    {"v5_32_bit", kind(32, bitfields, 124, false, 0xff0000, 0xff00, 0xff), colours(40), false,
     "32-bit"},
    {"v5_top_down_32_bit", kind(32, 0, 124, true), colours(40), false, "32-bit"},
    {"v5_rle8", kind(8, rle8, 124), colours(256), true, "8-bit RLE"},
};

// The generator names each test after its case, so every case name must be unique and contain only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(kinds, kind_table, testing::ValuesIn(kind_cases),
                         [](const testing::TestParamInfo<kind_case>& info) {
                             return std::string(info.param.name);
                         });

// Files whose pixels DevIL on its own would leave unset or read from past the
// palette: the loader gives them palette entry 0 and black.
TEST(load_input, pixels_rle_skips_take_palette_entry_0) {
    const std::vector<rgb> palette = colours(3);
    fields f = kind(8, rle8);
    f.width = 4;
    f.height = 2;
    f.colours_used = 3;
    // Bottom row: two of entry 1, skip one, one of entry 2; the top row is
    // never reached.
    const bytes file = bmp_bytes::file(f, palette, {2, 1, 0, 2, 1, 0, 1, 2, 0, 0, 0, 1});
    input_image image;
    testing::internal::CaptureStderr();
    const bool loaded = load_input_from_memory("in.bmp", file.data(), file.size(), &image);
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(loaded) << said;
    const rgb c0 = palette[0], c1 = palette[1], c2 = palette[2];
    // The data bytes read as RLE8: 2,1 is a run of two entry 1; 0,2,1,0 is a delta moving one
    // pixel right; 1,2 is one entry 2; 0,0 ends the row; 0,1 ends the bitmap; listed top row
    // first, this gives four of entry 0, then c1 c1 c0 c2.
    expect_pixels(image, picture{4, 2, {c0, c0, c0, c0, c1, c1, c0, c2}});
    ilDeleteImages(1, &image.name);
}

TEST(load_input, indices_past_a_short_palette_are_black) {
    const std::vector<rgb> palette = colours(2);
    fields f = kind(8);
    f.width = 4;
    f.height = 1;
    f.colours_used = 2;
    // Indices 2 and 255 fall past the two-entry palette, so the expected pixels for them are
    // black.
    const bytes file = bmp_bytes::file(f, palette, {0, 1, 2, 255});
    input_image image;
    testing::internal::CaptureStderr();
    const bool loaded = load_input_from_memory("in.bmp", file.data(), file.size(), &image);
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(loaded) << said;
    expect_pixels(image, picture{4, 1, {palette[0], palette[1], {0, 0, 0}, {0, 0, 0}}});
    ilDeleteImages(1, &image.name);
}

// The filter does not care which way up rows are; the saved output does.
TEST(load_input, saved_image_is_the_right_way_up) {
    const picture p = sample(colours(40));
    // One path serves both passes; the loop removes it before each save so the earlier pass's
    // output cannot get in the way.
    const std::string path = temp_path("saved.bmp");
    for (bool top_down : {false, true}) {
        SCOPED_TRACE(top_down ? "top-down file" : "bottom-up file");
        const bytes file = bmp_bytes::encode(p, kind(24, 0, 40, top_down), {});
        input_image image;
        ASSERT_TRUE(load_input_from_memory("in.bmp", file.data(), file.size(), &image));
        std::remove(path.c_str());
        // ilSave writes DevIL's currently bound image, so this relies on the loaded image still
        // being bound after loading.
        ASSERT_TRUE(ilSave(IL_BMP, path.c_str()));
        ilDeleteImages(1, &image.name);

        input_image saved;
        // Reloading through the loader reads rows top first, so a match shows the saved rows kept
        // the picture's orientation whichever order the input had.
        ASSERT_TRUE(load_input_image(path.c_str(), &saved));
        expect_pixels(saved, p);
        ilDeleteImages(1, &saved.name);
    }
    std::remove(path.c_str());
}

struct failure_case {
    const char* name;
    std::string path;
    // File contents, written to `path` first when not empty.
    bytes contents;
    const char* reason;
};

void PrintTo(const failure_case& c, std::ostream* os) { *os << c.name; }

class failure_table : public testing::TestWithParam<failure_case> {};

TEST_P(failure_table, reports_one_line_and_leaves_no_image) {
    const failure_case& c = GetParam();
    if (!c.contents.empty()) {
        ASSERT_NO_FATAL_FAILURE(run_binary::write_file(c.path, c.contents));
    }
    input_image image;
    testing::internal::CaptureStderr();
    const bool loaded = load_input_image(c.path.c_str(), &image);
    const std::string said = testing::internal::GetCapturedStderr();
    if (!c.contents.empty()) std::remove(c.path.c_str());
    EXPECT_FALSE(loaded);
    EXPECT_EQ(said, "laplace_bench: " + c.path + ": " + c.reason + "\n");
    // Besides the return value, a refused load must leave no DevIL image name and no pixel
    // pointer.
    EXPECT_EQ(image.name, 0u);
    EXPECT_EQ(image.pixels, nullptr);
}

// The JPEG and text cases use a .bmp suffix, so their messages must come from the bytes, not from
// the name.
const failure_case failure_cases[] = {
    {"missing_file", temp_path("missing.bmp"), {}, "No such file or directory"},
    {"directory", testing::TempDir(), {}, "Is a directory"},
    // Pictures in other formats are named as such.
    {"png_file",
     temp_path("photo.png"),
     {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13, 'I', 'H', 'D', 'R'},
     "not a BMP file (it starts like a PNG); laplace_bench reads BMP only"},
    {"jpeg_file",
     temp_path("photo.bmp"),
     {0xff, 0xd8, 0xff, 0xe0, 0, 16, 'J', 'F', 'I', 'F', 0},
     "not a BMP file (it starts like a JPEG); laplace_bench reads BMP only"},
    {"text_file",
     temp_path("notes.bmp"),
     {'B', 'o', 'n', 'j', 'o', 'u', 'r', '\n'},
     "not a BMP file (no BM signature); laplace_bench reads BMP only"},
    {"truncated_rows", temp_path("truncated.bmp"),
     [] {
         // The sample file is a 54-byte header plus five 24-byte rows, 174 bytes in all; cutting
         // 10 leaves 164, the figures in the reason.
         bytes b = bmp_bytes::encode(sample(colours(40)), kind(24), {});
         b.resize(b.size() - 10);
         return b;
     }(),
     "truncated: 164 of 174 bytes"},
    {"character_device", "/dev/null", {}, "not a regular file but a character device"},
};

INSTANTIATE_TEST_SUITE_P(files, failure_table, testing::ValuesIn(failure_cases),
                         [](const testing::TestParamInfo<failure_case>& info) {
                             return std::string(info.param.name);
                         });

TEST(load_input, fifo_is_refused_at_once) {
    const std::string path = temp_path("fifo.bmp");
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    // An open that waits for a writer never returns; the alarm ends the test
    // instead of hanging it.
    alarm(10);
    input_image image;
    testing::internal::CaptureStderr();
    const bool loaded = load_input_image(path.c_str(), &image);
    const std::string said = testing::internal::GetCapturedStderr();
    alarm(0);
    std::remove(path.c_str());
    EXPECT_FALSE(loaded);
    EXPECT_EQ(said, "laplace_bench: " + path + ": not a regular file but a FIFO\n");
}

// A file whose length changes between taking its size and reading it.
struct change_case {
    const char* name;
    // The file's length after the change, from its original length.
    size_t (*changed_size)(size_t size);
    const char* reason;
};

void PrintTo(const change_case& c, std::ostream* os) { *os << c.name; }

class change_table : public testing::TestWithParam<change_case> {};

TEST_P(change_table, is_refused_while_reading) {
    const change_case& c = GetParam();
    const bytes file = bmp_bytes::encode(sample(colours(40)), kind(24), {});
    const std::string path = temp_path(c.name);
    ASSERT_NO_FATAL_FAILURE(run_binary::write_file(path, file));

    size_t size = 0;
    std::string why;
    // open_input_file reports the size it found; the file is changed only after this, between
    // taking the size and reading.
    const int fd = open_input_file(path.c_str(), &size, &why);
    ASSERT_GE(fd, 0) << why;
    ASSERT_EQ(size, file.size());
    // Another writer: grow by appending, shrink by truncating.
    const size_t changed = c.changed_size(size);
    if (changed > size) {
        // O_APPEND makes the filler bytes (0x55) land past the current end, so the file grows by
        // exactly changed - size.
        const int writer = open(path.c_str(), O_WRONLY | O_APPEND);
        ASSERT_GE(writer, 0);
        const bytes more(changed - size, 0x55);
        ASSERT_EQ(write(writer, more.data(), more.size()), static_cast<ssize_t>(more.size()));
        close(writer);
    } else {
        ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(changed)), 0);
    }
    bytes buffer(size + 1);
    const bool read = read_input_file(fd, size, buffer.data(), &why);
    close(fd);
    std::remove(path.c_str());
    EXPECT_FALSE(read);
    EXPECT_EQ(why, c.reason);
}

// 174 is the 24-bit sample's size; for growth, by one byte or by 4096, the expected message says
// only "more found", with no count.
const change_case change_cases[] = {
    {"shrank", [](size_t) -> size_t { return 100; },
     "the file changed while it was read: 174 bytes expected, 100 found"},
    {"emptied", [](size_t) -> size_t { return 0; },
     "the file changed while it was read: 174 bytes expected, 0 found"},
    {"grew_by_one_byte", [](size_t size) { return size + 1; },
     "the file changed while it was read: 174 bytes expected, more found"},
    {"grew", [](size_t size) { return size + 4096; },
     "the file changed while it was read: 174 bytes expected, more found"},
};

INSTANTIATE_TEST_SUITE_P(files, change_table, testing::ValuesIn(change_cases),
                         [](const testing::TestParamInfo<change_case>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
