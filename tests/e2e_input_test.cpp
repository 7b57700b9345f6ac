// What the binary makes of the files users hand it: every BMP kind it reads
// is filtered correctly, and every file it refuses ends in one clear line.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bmp_bytes.h"
#include "frame_fixture.h"
#include "run_binary.h"

namespace {

using bmp_bytes::bytes;
using bmp_bytes::fields;
using bmp_bytes::picture;
using bmp_bytes::rgb;
using run_binary::outcome;
using run_binary::work_folder;

// Every test starts this executable, whose path the build passes in as LAPLACE_BENCH_BINARY,
// inside a work folder, so a run's relative names such as input.bmp and output.bmp land in that
// folder.
const std::string binary = LAPLACE_BENCH_BINARY;

// Colours that 5- and 6-bit channels both hold exactly, with strong contrasts
// between neighbours.
std::vector<rgb> palette_of(size_t n) {
    // Only indices 0 to 7 of these levels are used, since each channel index is taken mod 8.
    const auto& levels = bmp_bytes::exact_16_bit_levels;
    std::vector<rgb> colours;
    // The i / 8 * 4 term keeps colours 8 to 15 from repeating colours 0 to 7: i = 0 gives levels
    // 0, 5, 0 for red, green and blue, and i = 8 gives 0, 5, 4.
    for (size_t i = 0; i < n; ++i)
        colours.push_back(
            {levels[i % 8], levels[(i * 3 + 5) % 8], levels[(i / 8 * 4 + i * 3) % 8]});
    return colours;
}

// 23×19 pixels: runs and single pixels in every row, so RLE files hold both
// kinds of packet, and a width that leaves row padding at most depths.
picture sample(const std::vector<rgb>& colours) {
    picture p{23, 19, {}};
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            // The first six columns use the row index, so each row opens with a six-pixel run of
            // one colour. Past them, neighbours change: with 16 colours on row 0, x = 6 gives 42 %
            // 16 = 10 and x = 7 gives 49 % 16 = 1. With 2 colours, 7 is odd, so neighbours
            // alternate.
            const size_t index =
                x < 6 ? static_cast<size_t>(y) : static_cast<size_t>(x * 7 + y * 3);
            p.pixels.push_back(colours[index % colours.size()]);
        }
    }
    return p;
}

// The edge image the program must save for `p`, in the channel order of a
// 24-bit BMP.
frame_fixture::bytes expected_edges(const picture& p) {
    frame_fixture::bytes bgr;
    // cpu_laplacian takes blue-green-red bytes, so each rgb is stored in that order, as make_input
    // does for the runs in the other tests.
    for (const rgb& c : p.pixels) bgr.insert(bgr.end(), {c.b, c.g, c.r});
    return frame_fixture::cpu_laplacian(bgr, p.width, p.height);
}

// One input layout: info_size is the header size (12, 40, 108 or 124 below), and compression is 0
// for none, 1 for RLE8, 2 for RLE4 and 3 for bit fields, as the names in the list below pair them.
struct bmp_kind {
    const char* name;
    uint32_t info_size;
    uint16_t bits;
    uint32_t compression;
    bool top_down;
};

class InputKind : public ::testing::TestWithParam<bmp_kind> {};

TEST_P(InputKind, IsFilteredLikeTheCpuReference) {
    const bmp_kind kind = GetParam();
    // A 1-bit palette holds two entries. The 4- and 8-bit kinds take 16 colours, which a 4-bit
    // palette can still index.
    const std::vector<rgb> colours = palette_of(kind.bits == 1 ? 2 : 16);
    const picture p = sample(colours);
    fields f;
    f.info_size = kind.info_size;
    f.bits = kind.bits;
    f.compression = kind.compression;
    // BMP marks a top-down file with a negative height, so this value carries only the row order's
    // sign.
    f.height = kind.top_down ? -1 : 1;
    // Paletted depths declare exactly as many palette entries as the colours handed to encode.
    if (kind.bits <= 8) f.colours_used = static_cast<uint32_t>(colours.size());
    if (kind.compression == bmp_bytes::bitfields_compression) {
        f.masks[0] = 0xf800;  // 5-6-5
        f.masks[1] = 0x07e0;
        f.masks[2] = 0x001f;
    }
    work_folder folder;
    run_binary::write_file(folder.path / "input.bmp",
                           bmp_bytes::encode(p, f, kind.bits <= 8 ? colours : std::vector<rgb>{}));
    // No arguments: the run reads input.bmp and saves output.bmp in its working folder.
    const outcome run = run_binary::run(binary, folder.path);
    ASSERT_EQ(run.status, 0) << run.err;
    int width = 0, height = 0;
    std::vector<unsigned char> saved;
    ASSERT_TRUE(run_binary::read_bmp24(run_binary::read_file(folder.path / "output.bmp"), &width,
                                       &height, &saved));
    EXPECT_EQ(width, p.width);
    EXPECT_EQ(height, p.height);
    // The saved pixels must equal the CPU reference byte for byte, whatever layout the input used.
    EXPECT_EQ(saved, expected_edges(p));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, InputKind,
    ::testing::Values(
        bmp_kind{"rgb_24", 40, 24, 0, false}, bmp_kind{"top_down_24", 40, 24, 0, true},
        bmp_kind{"paletted_1", 40, 1, 0, false}, bmp_kind{"paletted_4", 40, 4, 0, false},
        bmp_kind{"paletted_8", 40, 8, 0, false}, bmp_kind{"rle4", 40, 4, 2, false},
        bmp_kind{"rle8", 40, 8, 1, false}, bmp_kind{"rgb_16_555", 40, 16, 0, false},
        bmp_kind{"bitfields_16_565", 40, 16, 3, false}, bmp_kind{"rgb_32", 40, 32, 0, false},
        bmp_kind{"os2_4", 12, 4, 0, false}, bmp_kind{"v4_24", 108, 24, 0, false},
        bmp_kind{"v5_8", 124, 8, 0, false}, bmp_kind{"v5_16_565", 124, 16, 3, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Files the program refuses: exit status 1, one line naming input.bmp and the
// reason, no timing line, the old output untouched and nothing stray.
struct bad_input {
    // reason is a piece of text that must turn up in stderr at or after the "laplace_bench:
    // input.bmp: " prefix.
    const char* name;
    bytes file;
    const char* reason;
};

// The header gets an empty palette and no pixel bytes, so whatever size it claims has no data
// behind it.
bytes header_only(fields f) { return bmp_bytes::file(f, {}, {}); }

// Only width, height and depth differ from the defaults of fields.
fields sized(int32_t width, int32_t height, uint16_t bits) {
    fields f;
    f.width = width;
    f.height = height;
    f.bits = bits;
    return f;
}

std::vector<bad_input> bad_inputs() {
    std::vector<bad_input> cases;
    const picture p = sample(palette_of(16));
    bytes truncated = bmp_bytes::encode(p, fields{}, {});
    // A valid 24-bit file of the 23x19 sample, with its last 100 bytes cut off. Each row takes 69
    // bytes, padded to 72, so more than one row is lost while the header stays whole.
    truncated.resize(truncated.size() - 100);
    cases.push_back({"truncated_rows", truncated, "truncated"});
    cases.push_back({"header_without_data", header_only(sized(640, 480, 24)), "truncated"});
    cases.push_back(
        {"overflowing_8_bit", header_only(sized(13, 1321528399, 8)), "exceeds the limit"});
    cases.push_back(
        {"overflowing_1_bit", header_only(sized(65536, 65537, 1)), "exceeds the limit"});
    cases.push_back(
        {"largest_int", header_only(sized(2147483647, 2147483647, 24)), "exceeds the limit"});
    // A width of zero is refused by its size, before any data is looked for.
    cases.push_back({"zero_width", header_only(sized(0, 10, 24)), "invalid size"});
    fields offset_past_end = sized(4, 4, 24);
    // The pixel data is said to start far past the end of the encoded file.
    offset_past_end.data_offset = 100000;
    cases.push_back({"offset_past_end",
                     bmp_bytes::encode(sample(palette_of(2)), offset_past_end, {}),
                     "past the end"});
    fields not_bmp = sized(4, 4, 24);
    // Any first two bytes other than the BMP signature must be refused as not a BMP.
    not_bmp.signature[0] = 'G';
    not_bmp.signature[1] = 'I';
    cases.push_back({"not_a_bmp", header_only(not_bmp), "not a BMP file"});
    // The reason check here is met by the prefix itself, which contains input.bmp, so only the
    // one-line prefix is really tested.
    cases.push_back({"empty_file", bytes{}, "input.bmp"});
    fields jpeg = sized(4, 4, 0);
    // Compression 4, named JPEG inside, with no bit depth.
    jpeg.compression = 4;
    cases.push_back({"jpeg_inside", header_only(jpeg), "unsupported"});
    return cases;
}

class BadInput : public ::testing::TestWithParam<bad_input> {};

TEST_P(BadInput, IsRefusedWithAReason) {
    const bad_input& bad = GetParam();
    work_folder folder;
    run_binary::write_file(folder.path / "input.bmp", bad.file);
    run_binary::write_file(folder.path / "output.bmp", {'o', 'l', 'd'});
    const outcome run = run_binary::run(binary, folder.path);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.out, "");
    const size_t line = run.err.find("laplace_bench: input.bmp: ");
    ASSERT_NE(line, std::string::npos) << run.err;
    EXPECT_NE(run.err.find(bad.reason, line), std::string::npos) << run.err;
    EXPECT_TRUE(run_binary::read_file(folder.path / "output.bmp") == "old");
    // Only input.bmp and output.bmp may remain, so a temporary or partial file left behind fails
    // the case.
    EXPECT_EQ(folder.entries().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Files, BadInput, ::testing::ValuesIn(bad_inputs()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BadInput, FifoNamedInputIsRefusedAtOnce) {
    work_folder folder;
    // A named pipe with no writer: a reader that opens or reads it blocking would wait for ever.
    ASSERT_EQ(mkfifo((folder.path / "input.bmp").c_str(), 0600), 0);
    run_binary::write_file(folder.path / "output.bmp", {'o', 'l', 'd'});
    // A run that waits for a writer never ends; the alarm fails the test
    // instead of hanging it.
    alarm(30);
    const outcome run = run_binary::run(binary, folder.path);
    // The pending alarm is cancelled once the run returns, so it cannot go off later in the test
    // process.
    alarm(0);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("laplace_bench: input.bmp: not a regular file but a FIFO\n"),
              std::string::npos)
        << run.err;
    EXPECT_TRUE(run_binary::read_file(folder.path / "output.bmp") == "old");
    EXPECT_EQ(folder.entries().size(), 2u);
}

TEST(BadInput, DirectoryNamedInputIsRefused) {
    work_folder folder;
    run_binary::fs::create_directory(folder.path / "input.bmp");
    const outcome run = run_binary::run(binary, folder.path);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("laplace_bench: input.bmp: "), std::string::npos) << run.err;
    // No output.bmp is written beforehand, so the directory named input.bmp must be the folder's
    // only entry.
    EXPECT_EQ(folder.entries().size(), 1u);
}

}  // namespace
