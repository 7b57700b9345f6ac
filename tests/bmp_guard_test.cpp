/*
 * Tests guard_bmp, which checks a BMP file held in memory and either fills a bmp_input for DevIL
 * or refuses it with a reason string. The first table builds one file per case and checks that the
 * file is accepted or refused, and that the reason holds the case's word. For accepted files it
 * also appends the kept rows with append_kept_rows and checks the headers that result. Further
 * tables check that RLE8 and RLE4 streams expand to the expected palette indices, and that 16- and
 * 32-bit bit-field pixels widen to 24-bit blue, green, red. A last test checks when the guard
 * passes a file as it is, keeps its rows under new headers, or rewrites it.
 */
#include "image/bmp_guard.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "bmp_bytes.h"

namespace {

using bmp_bytes::bytes;
using bmp_bytes::fields;

// A file with the given headers, `entries` black palette entries and
// `data` bytes of pixel data holding index or channel value `fill`.
bytes with(const fields& f, size_t entries, size_t data, unsigned char fill = 0) {
    // The palette and data sizes are independent of what the headers declare, so a case can build
    // a file that is short, overlong or has a short palette.
    return bmp_bytes::file(f, std::vector<bmp_bytes::rgb>(entries, {0, 0, 0}), bytes(data, fill));
}

// Starts from default fields and sets only size, depth and compression. A negative height gives
// the top-down rows that valid_top_down accepts.
fields sized(int32_t width, int32_t height, uint16_t bits = 24, uint32_t compression = 0) {
    fields f;
    f.width = width;
    f.height = height;
    f.bits = bits;
    f.compression = compression;
    return f;
}

// `f` with one field changed by `change`.
template <typename Change>
fields but(fields f, Change change) {
    // The fields are taken by value, so each case changes its own copy.
    change(f);
    return f;
}

// Keeps the 2x2 24-bit image and varies only the declared info header size, so acceptance depends
// on that size alone.
fields header(uint32_t info_size, fields f = sized(2, 2)) {
    f.info_size = info_size;
    return f;
}

// Sets the red, green and blue masks and leaves the alpha mask at its default.
fields masked(uint16_t bits, uint32_t r, uint32_t g, uint32_t b) {
    fields f = sized(2, 2, bits, bmp_bytes::bitfields_compression);
    f.masks[0] = r;
    f.masks[1] = g;
    f.masks[2] = b;
    return f;
}

// Always gives a full 256-entry palette, so only the stream can make an RLE8 case pass or fail.
bytes rle8(int32_t width, int32_t height, const bytes& stream) {
    return bmp_bytes::file(sized(width, height, 8, bmp_bytes::rle8_compression),
                           std::vector<bmp_bytes::rgb>(256, {0, 0, 0}), stream);
}

// One row of the acceptance table: the built file, whether guard_bmp must take it, and the
// expected reason word.
struct guard_case {
    const char* name;
    bytes file;
    bool accepted;
    // A word the reason must contain when the file is refused.
    const char* word;
};

// Makes gtest print a failing case by its name instead of dumping the file bytes.
void PrintTo(const guard_case& c, std::ostream* os) { *os << c.name; }

class guard_table : public testing::TestWithParam<guard_case> {};

TEST_P(guard_table, accepts_or_refuses_with_a_reason) {
    const guard_case& c = GetParam();
    bmp_input in;
    std::string why;
    // The reason is streamed into every failure message below, so a wrong refusal shows why the
    // guard refused.
    const bool accepted = guard_bmp(c.file.data(), c.file.size(), &in, &why);
    ASSERT_EQ(accepted, c.accepted) << why;
    if (!accepted) {
        EXPECT_NE(why.find(c.word), std::string::npos) << why;
        return;
    }
    // What DevIL gets: a 40-byte info header and every row it declares.
    append_kept_rows(c.file.data(), &in);
    // From here on, b is the file DevIL would read: the guard's headers followed by the appended
    // rows.
    const bytes& b = in.bytes;
    ASSERT_GE(b.size(), 54u);
    // Reads a little-endian 32-bit field at a byte offset of the rewritten file.
    const auto le32 = [&](size_t at) {
        return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 |
               uint32_t{b[at + 3]} << 24;
    };
    // Offset 2 holds the file size, so the rewritten header must declare exactly the bytes built.
    EXPECT_EQ(le32(2), b.size());
    // Offset 14 is the info header size; every accepted header kind, including 12 and 124 bytes,
    // comes out as 40.
    EXPECT_EQ(le32(14), 40u);
    // Only the low byte of the bit count at offset 28 is read, which is enough for depths up to
    // 32.
    const uint32_t bits = b[28];
    // Rows are padded to whole 32-bit words. For example, 5 pixels at 24 bits give (120 + 31) / 32
    // * 4 = 16 bytes.
    const uint64_t stride = (uint64_t{in.width} * bits + 31) / 32 * 4;
    // The data offset plus every declared row ends exactly at the file's end, so no row is missing
    // and nothing trails.
    EXPECT_EQ(le32(10) + stride * in.height, b.size());
    if (bits <= 8) {
        // For depths of 8 bits or fewer, the palette is written with all 2^bits four-byte entries,
        // e.g. 54 + 1024 = 1078 at 8 bits. This holds even when the file had a shorter palette, as
        // in indices_past_short_palette.
        EXPECT_EQ(le32(10), 54 + (4u << bits));
    }
}

// The truncation reasons give the bytes present against the bytes needed. In
// truncated_inside_padded_rows, 5-pixel 24-bit rows pad to 16 bytes, so 3 rows need 54 + 48 = 102
// bytes but only 54 + 40 = 94 are present. In 16_bit_truncated, 3 two-byte pixels pad to 8, so 2
// rows need 70 bytes against 69.
const guard_case guard_cases[] = {
    {"valid_24_bit", with(sized(2, 2), 0, 16), true, ""},
    {"valid_top_down", with(sized(2, -2), 0, 16), true, ""},
    {"size_overflowing_32_bits_8_bit", with(sized(13, 1321528399, 8), 256, 1000), false, "exceeds"},
    {"size_overflowing_32_bits_1_bit", with(sized(65536, 65537, 1), 2, 20000), false, "exceeds"},
    {"largest_int_square", with(sized(INT32_MAX, INT32_MAX), 0, 100), false, "exceeds"},
    {"largest_int_by_1", with(sized(INT32_MAX, 1), 0, 100), false, "exceeds"},
    {"too_many_pixels", with(sized(100000, 100000), 0, 100), false,
     "exceeds the limit of 268435456 pixels"},
    {"side_too_long", with(sized(65537, 1, 8), 256, 65540), false, "side"},
    {"truncated_inside_padded_rows", with(sized(5, 3), 0, 40), false, "truncated: 94 of 102"},
    {"header_without_data", with(sized(1, 1), 0, 0), false, "truncated"},
    {"too_short_for_info_header", bytes{'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 40, 0}, false,
     "truncated"},
    {"data_offset_past_end",
     with(but(sized(2, 2), [](fields& f) { f.data_offset = 5000; }), 0, 16), false, "offset"},
    {"data_offset_inside_headers",
     with(but(sized(2, 2), [](fields& f) { f.data_offset = 20; }), 0, 16), false, "offset"},
    {"indices_past_short_palette",
     with(but(sized(4, 2, 8), [](fields& f) { f.colours_used = 2; }), 2, 8, 255), true, ""},
    {"palette_larger_than_bits_allow",
     with(but(sized(4, 2, 8), [](fields& f) { f.colours_used = 300; }), 300, 8), false, "palette"},
    {"palette_past_end", with(sized(4, 2, 8), 16, 8), false, "truncated"},
    {"info_header_52", with(header(52), 0, 16), true, ""},
    {"info_header_56", with(header(56), 0, 16), true, ""},
    {"info_header_v4", with(header(108), 0, 16), true, ""},
    {"info_header_v5", with(header(124), 0, 16), true, ""},
    {"info_header_os2", with(header(12), 0, 16), true, ""},
    {"info_header_os2_v2", with(header(64), 0, 16), false, "unsupported: 64-byte"},
    {"bad_signature",
     with(but(sized(2, 2), [](fields& f) { f.signature[1] = 'A'; }), 0, 16), false, "no BM signature"},
    {"empty_file", bytes{}, false, "no BM signature"},
    {"two_planes",
     with(but(sized(2, 2), [](fields& f) { f.planes = 2; }), 0, 16), false, "planes"},
    {"jpeg_inside", with(sized(2, 2, 0, 4), 0, 16), false, "unsupported"},
    {"png_inside", with(sized(2, 2, 0, 5), 0, 16), false, "unsupported"},
    {"16_bit_jpeg", with(sized(2, 2, 16, 4), 0, 16), false,
     "unsupported: 16-bit with compression 4"},
    {"24_bit_rle8", with(sized(2, 2, 24, 1), 0, 16), false, "unsupported"},
    {"8_bit_rle4", with(sized(2, 2, 8, 2), 256, 16), false, "unsupported"},
    {"1_bit_rle8", with(sized(2, 2, 1, 1), 2, 16), false, "unsupported"},
    {"4_bit_rle8", with(sized(2, 2, 4, 1), 16, 16), false, "unsupported"},
    {"24_bit_bitfields", with(sized(2, 2, 24, 3), 0, 16), false, "unsupported"},
    {"8_bit_bitfields", with(sized(2, 2, 8, 3), 256, 16), false, "unsupported"},
    {"32_bit_alpha_bitfields", with(sized(2, 2, 32, 6), 0, 16), false, "unsupported"},
    {"2_bit", with(sized(2, 2, 2), 4, 16), false, "unsupported"},
    {"lowest_int_height", with(sized(2, INT32_MIN), 0, 16), false, "height"},
    {"zero_width", with(sized(0, 2), 0, 16), false, "size"},
    {"negative_width", with(sized(-2, 2), 0, 16), false, "size"},
    {"zero_height", with(sized(2, 0), 0, 16), false, "size"},
    {"masks_565", with(masked(16, 0xf800, 0x07e0, 0x001f), 0, 8), true, ""},
    {"masks_wider_than_8_bits", with(masked(32, 0x3ff00000, 0x000ffc00, 0x3ff), 0, 16), true, ""},
    {"masks_not_contiguous", with(masked(16, 0xf0f0, 0x0f00, 0x000f), 0, 8), false, "masks"},
    {"masks_overlapping", with(masked(16, 0xf800, 0x0fe0, 0x001f), 0, 8), false, "masks"},
    {"masks_past_the_pixel", with(masked(16, 0x1f0000, 0x07e0, 0x001f), 0, 8), false, "masks"},
    {"masks_cut_off",
     [] {
         // Built with no pixel data, then cut to 60 bytes: past the 54 bytes of headers but short
         // of the three 4-byte masks the bit-field header asks for.
         bytes b = with(masked(16, 0xf800, 0x07e0, 0x001f), 0, 0);
         b.resize(60);
         return b;
     }(),
     false, "truncated"},
    {"16_bit_truncated", with(sized(3, 2, 16), 0, 15), false, "truncated: 69 of 70"},
    {"rle_valid", rle8(4, 2, {4, 1, 0, 0, 0, 4, 1, 2, 3, 4, 0, 1}), true, ""},
    {"rle_end_of_line_then_end", rle8(2, 1, {2, 7, 0, 0, 0, 1}), true, ""},
    {"rle_skipping_with_delta", rle8(8, 4, {2, 7, 0, 2, 3, 2, 1, 9, 0, 1}), true, ""},
    // Data that no reading makes whole.
    {"rle_without_data", rle8(4, 2, {}), false, "truncated"},
    {"rle_ends_inside_last_row", rle8(4, 2, {4, 1, 0, 0, 2, 1}), false, "truncated"},
    {"rle_ends_before_last_row", rle8(4, 3, {4, 1, 0, 0, 4, 1}), false, "truncated"},
    {"rle_ends_inside_escape", rle8(2, 1, {2, 7, 0}), false, "truncated"},
    {"rle_literal_cut_off", rle8(8, 1, {0, 5, 1, 2}), false, "truncated"},
    {"rle_literal_padding_cut_off", rle8(3, 1, {0, 3, 1, 2, 3}), false, "truncated"},
    {"rle_delta_cut_off", rle8(8, 1, {0, 2, 1}), false, "truncated"},
    {"rle_run_past_last_row", rle8(2, 1, {2, 7, 0, 0, 2, 7, 0, 1}), false, "past the image"},
    {"rle_run_after_extra_end_of_line", rle8(2, 1, {2, 7, 0, 0, 0, 0, 1, 7, 0, 1}), false,
     "past the image"},
    {"rle_delta_past_right_edge", rle8(8, 4, {0, 2, 9, 0, 0, 1}), false, "right edge"},
    {"rle_delta_from_row_end", rle8(8, 4, {8, 1, 0, 2, 1, 1, 0, 1}), false, "right edge"},
};

// Each test is named after its case, so the names must stay unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(files, guard_table, testing::ValuesIn(guard_cases),
                         [](const testing::TestParamInfo<guard_case>& info) {
                             return std::string(info.param.name);
                         });

// The 8-bit indices the guard expanded RLE data to, rows in file order.
std::vector<unsigned char> indices_of(const bmp_input& in) {
    // Skips the 14-byte file header, the 40-byte info header and a 256-entry palette. The guard
    // writes RLE4 output as 8-bit indices too, so this offset serves both depths.
    const size_t offset = 14 + 40 + 256 * 4;
    // Output rows are one byte per pixel padded to 4 bytes; for example, width 5 gives 8.
    const size_t stride = (size_t{in.width} + 3) / 4 * 4;
    std::vector<unsigned char> rows;
    for (size_t y = 0; y < in.height; ++y) {
        const auto row = in.bytes.begin() + static_cast<std::ptrdiff_t>(offset + y * stride);
        // Takes only the width's bytes of each row, so the padding never enters the comparison.
        rows.insert(rows.end(), row, row + in.width);
    }
    return rows;
}

struct rle_case {
    const char* name;
    uint16_t bits;
    int32_t width;
    int32_t height;
    bytes stream;
    // Rows in file order, bottom row first.
    std::vector<unsigned char> indices;
};

void PrintTo(const rle_case& c, std::ostream* os) { *os << c.name; }

class rle_table : public testing::TestWithParam<rle_case> {};

// For example, run_cut_at_row_end has width 3: the run of 5 sevens keeps only 3, the end-of-line
// moves to the next row, 3 eights fill it, and the end marker stops the stream.
TEST_P(rle_table, expands_to_indices) {
    const rle_case& c = GetParam();
    const uint32_t compression =
        c.bits == 8 ? bmp_bytes::rle8_compression : bmp_bytes::rle4_compression;
    const bytes file =
        bmp_bytes::file(sized(c.width, c.height, c.bits, compression),
                        std::vector<bmp_bytes::rgb>(size_t{1} << c.bits, {0, 0, 0}), c.stream);
    bmp_input in;
    std::string why;
    ASSERT_TRUE(guard_bmp(file.data(), file.size(), &in, &why)) << why;
    EXPECT_EQ(indices_of(in), c.indices);
}

// Rows that encode pixels past their end, as ImageMagick writes them when the
// width is not a multiple of 4, and the other shapes common decoders read.
const rle_case rle_cases[] = {
    {"run_cut_at_row_end", 8, 3, 2, {5, 7, 0, 0, 3, 8, 0, 1}, {7, 7, 7, 8, 8, 8}},
    {"padding_run_after_full_row",
     8,
     5,
     2,
     {2, 4, 3, 5, 3, 0, 0, 0, 5, 6, 3, 0, 0, 0, 0, 1},
     {4, 4, 5, 5, 5, 6, 6, 6, 6, 6}},
    // Five stored pixels and a byte of padding are stepped over, not read as packets.
    {"literal_cut_at_row_end",
     8,
     3,
     2,
     {0, 5, 1, 2, 3, 4, 5, 0, 0, 0, 3, 9, 0, 1},
     {1, 2, 3, 9, 9, 9}},
    {"rle4_run_cut_at_row_end", 4, 3, 1, {5, 0x12, 0, 1}, {1, 2, 1}},
    {"rle4_literal_cut_at_row_end",
     4,
     3,
     2,
     {0, 5, 0x12, 0x34, 0x50, 0, 0, 0, 3, 0x99, 0, 1},
     {1, 2, 3, 9, 9, 9}},
    {"no_end_after_last_row", 8, 2, 2, {2, 1, 0, 0, 2, 3}, {1, 1, 3, 3}},
    {"no_end_after_last_end_of_line", 8, 2, 2, {2, 1, 0, 0, 2, 3, 0, 0}, {1, 1, 3, 3}},
    {"extra_end_of_line", 8, 2, 1, {2, 7, 0, 0, 0, 0, 0, 1}, {7, 7}},
    // Whatever follows is dropped, even bytes that would not read.
    {"delta_past_top_row", 8, 4, 2, {2, 5, 0, 2, 1, 5, 9, 9, 9}, {5, 5, 0, 0, 0, 0, 0, 0}},
    {"delta_past_both_edges", 8, 8, 1, {0, 2, 200, 200, 1, 1}, {0, 0, 0, 0, 0, 0, 0, 0}},
    {"delta_inside", 8, 4, 2, {2, 7, 0, 2, 1, 1, 1, 9, 0, 1}, {7, 7, 0, 0, 0, 0, 0, 9}},
    {"end_before_last_row", 8, 2, 3, {2, 1, 0, 1}, {1, 1, 0, 0, 0, 0}},
};

INSTANTIATE_TEST_SUITE_P(streams, rle_table, testing::ValuesIn(rle_cases),
                         [](const testing::TestParamInfo<rle_case>& info) {
                             return std::string(info.param.name);
                         });

struct widen_case {
    const char* name;
    fields f;
    // Pixels as stored, one row, at f.bits each.
    std::vector<uint32_t> pixels;
    // The 24-bit pixels they must become, blue, green, red, worked out by hand.
    bytes bgr;
};

void PrintTo(const widen_case& c, std::ostream* os) { *os << c.name; }

// Bit-field pixels with the given header size and red, green, blue, alpha masks.
fields direct(uint16_t bits, uint32_t info_size, const uint32_t (&masks)[4]) {
    // The width of 1 is a placeholder; the test sets it from the number of pixels.
    fields f = sized(1, 1, bits, bmp_bytes::bitfields_compression);
    f.info_size = info_size;
    // All four masks are copied, so an alpha mask reaches the header when the header size has room
    // for it.
    for (int i = 0; i < 4; ++i) f.masks[i] = masks[i];
    return f;
}

class widen_table : public testing::TestWithParam<widen_case> {};

TEST_P(widen_table, repeats_narrow_channels_and_cuts_wide_ones) {
    const widen_case& c = GetParam();
    fields f = c.f;
    // The pixels form a single row.
    f.width = static_cast<int32_t>(c.pixels.size());
    // Bit-field cases are 16 or 32 bits, so each pixel is 2 or 4 whole bytes.
    const size_t pixel_bytes = f.bits / 8u;
    // The row is padded to 4 bytes; for example, 5 pixels of 2 bytes give 10 bytes, rounded up to
    // 12.
    bytes row((c.pixels.size() * pixel_bytes + 3) / 4 * 4, 0);
    for (size_t x = 0; x < c.pixels.size(); ++x)
        for (size_t k = 0; k < pixel_bytes; ++k)
            row[x * pixel_bytes + k] = static_cast<unsigned char>(c.pixels[x] >> (8 * k));
    const bytes file = bmp_bytes::file(f, {}, row);
    bmp_input in;
    std::string why;
    ASSERT_TRUE(guard_bmp(file.data(), file.size(), &in, &why)) << why;
    // Every bit-field depth must come out as 24 bits per pixel.
    ASSERT_EQ(in.bytes[28], 24);
    // With no palette, the pixels start right after the 54 bytes of headers. Only 3 bytes per
    // pixel are compared, which leaves the row padding out.
    const bytes got(in.bytes.begin() + 54,
                    in.bytes.begin() + 54 + static_cast<std::ptrdiff_t>(c.bgr.size()));
    EXPECT_EQ(got, c.bgr);
}

// Narrow channels repeat their top bits, and wide ones keep their top 8. In bitfields_565, pixel
// 0xf7c1 has red 30 of 5 bits, giving 240 | 7 = 247; green 62 of 6 bits, giving 248 | 3 = 251; and
// blue 1, giving 8. In bitfields_10_10_10, pixel 0x3ff00c04 has green 3 and blue 4 of 10 bits,
// which become 0 and 1.
const widen_case widen_cases[] = {
    // Bit 15 is not part of any channel.
    {"rgb_555",
     sized(1, 1, 16),
     {0x0000, 0x7fff, 0x8000, 0x7801, 0x01e0, 0x421e},
     {0, 0, 0, 255, 255, 255, 0, 0, 0, 8, 0, 247, 0, 123, 0, 247, 132, 132}},
    {"bitfields_565",
     direct(16, 40, {0xf800, 0x07e0, 0x001f, 0}),
     {0x0000, 0xffff, 0xf7c1, 0x0c10, 0x003f},
     {0, 0, 0, 255, 255, 255, 8, 251, 247, 132, 130, 8, 255, 4, 0}},
    // Alpha in the top four bits must not reach the colours.
    {"v4_4444_alpha",
     direct(16, 108, {0x0f00, 0x00f0, 0x000f, 0xf000}),
     {0xf000, 0x0fff, 0x0a51, 0x8f08},
     {0, 0, 0, 255, 255, 255, 17, 85, 170, 136, 0, 255}},
    {"bitfields_321",
     direct(16, 40, {0x0e00, 0x0180, 0x0040, 0}),
     {0x0fc0, 0x0b40, 0x0680},
     {255, 255, 255, 255, 170, 182, 0, 85, 109}},
    // The top two bits are not part of any channel.
    {"bitfields_10_10_10",
     direct(32, 40, {0x3ff00000, 0x000ffc00, 0x000003ff, 0}),
     {0x00000000, 0x3fffffff, 0xc0000000, 0x3ff00c04, 0x200ff1ff},
     {0, 0, 0, 255, 255, 255, 0, 0, 0, 1, 0, 255, 127, 255, 128}},
    {"bitfields_32_bit_888",
     direct(32, 124, {0xff, 0xff00, 0xff0000, 0xff000000}),
     {0x00000000, 0xff123456},
     {0, 0, 0, 0x12, 0x34, 0x56}},
};

INSTANTIATE_TEST_SUITE_P(pixels, widen_table, testing::ValuesIn(widen_cases),
                         [](const testing::TestParamInfo<widen_case>& info) {
                             return std::string(info.param.name);
                         });

// A file already in the form the guard writes is handed to DevIL as it is,
// not copied; one whose rows are in that form gets new headers only; anything
// else is rewritten.
TEST(guard, passes_only_files_already_in_its_own_form) {
    bmp_bytes::picture p{5, 3, std::vector<bmp_bytes::rgb>(15, {9, 8, 7})};
    // Default fields give the plain 24-bit file with a 40-byte header that the guard must pass as
    // it is.
    const bytes plain = bmp_bytes::encode(p, fields{}, {});
    bytes trailing = plain;
    trailing.push_back(0);
    const std::vector<bmp_bytes::rgb> palette(16, {1, 2, 3});
    const fields rle4 = sized(5, 3, 4, bmp_bytes::rle4_compression);
    // as_is: the caller's buffer goes to DevIL unchanged. rows_kept: only new headers are built,
    // and the rows are read from the input.
    const struct {
        const char* name;
        bytes file;
        bool as_is;
        bool rows_kept;
    } cases[] = {
        {"24-bit, 40-byte header", plain, true, false},
        {"a byte after the pixels", trailing, false, true},
        {"V5 header", bmp_bytes::encode(p, header(124), {}), false, true},
        {"no image size", with(sized(5, 3), 0, 48), false, true},
        {"4-bit RLE", bmp_bytes::file(rle4, palette, {0, 1}), false, false},
    };
    for (const auto& c : cases) {
        bmp_input in;
        std::string why;
        ASSERT_TRUE(guard_bmp(c.file.data(), c.file.size(), &in, &why)) << c.name << ": " << why;
        EXPECT_EQ(in.as_is, c.as_is) << c.name;
        // A file passed as it is gets no copy, so in.bytes stays empty exactly when as_is is set.
        EXPECT_EQ(in.bytes.empty(), c.as_is) << c.name;
        // A nonzero rows_at marks that the rows are taken from the input at that offset rather
        // than copied.
        EXPECT_EQ(in.rows_at != 0, c.rows_kept) << c.name;
        if (!c.rows_kept) continue;
        // The headers and the rows they point at make the file DevIL reads.
        const size_t file_offset = uint32_t{c.file[10]} | uint32_t{c.file[11]} << 8;
        EXPECT_EQ(in.rows_at, file_offset) << c.name;
        // Each row holds 5 pixels of 3 bytes, so 15 bytes padded to 16, over 3 rows.
        EXPECT_EQ(in.rows_bytes, size_t{16} * 3) << c.name;
        ASSERT_GE(in.bytes.size(), size_t{54}) << c.name;
        // The built headers end where their own data offset points, so the kept rows follow them
        // directly.
        EXPECT_EQ(uint32_t{in.bytes[10]}, in.bytes.size()) << c.name;
    }
}

}  // namespace
