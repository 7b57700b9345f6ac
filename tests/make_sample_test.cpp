// The sample image maker as a user meets it: its command line, and a failed
// write, which must leave the file it was to replace as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_binary.h"

namespace {

using run_binary::outcome;
using run_binary::work_folder;

// MAKE_SAMPLE_BINARY is defined by the build as the program's path, and each test runs it as a
// separate process, so only its exit status, its printed text and the files it leaves can be
// checked.
const std::string make_sample = MAKE_SAMPLE_BINARY;

// One refused command line: the case name, the arguments, and a piece of text that stderr must
// contain; it is matched as a substring, so some cases check only the "make_sample: " prefix.
struct refused_line {
    const char* name;
    std::vector<std::string> args;
    const char* said;  // what stderr must hold
};

class MakeSampleRefuses : public ::testing::TestWithParam<refused_line> {};

// One line, exit 1, and no file.
TEST_P(MakeSampleRefuses, WritesNothing) {
    const refused_line c = GetParam();
    work_folder folder;
    // A fresh folder per run, so an empty listing afterwards shows that no file, not even a
    // partial one, was left.
    const outcome run = run_binary::run(make_sample, folder.path, c.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    EXPECT_TRUE(folder.entries().empty()) << ::testing::PrintToString(folder.entries());
}

INSTANTIATE_TEST_SUITE_P(
    Lines, MakeSampleRefuses,
    ::testing::Values(
        refused_line{"exponent", {"s.bmp", "1e3", "8"}, "1e3 x 8: each side must be a whole number"},
        refused_line{"trailing_letters", {"s.bmp", "5abc", "8"}, "5abc x 8"},
        refused_line{"past_32_bits", {"s.bmp", "4294967297", "1"}, "4294967297 x 1"},
        refused_line{"zero", {"s.bmp", "0", "8"}, "0 x 8"},
        refused_line{"negative", {"s.bmp", "8", "-8"}, "make_sample: "},
        refused_line{"width_alone", {"s.bmp", "8"}, "give both WIDTH and HEIGHT"},
        refused_line{"no_output", {}, "make_sample: "},
        refused_line{"unknown_option", {"--size", "8"}, "make_sample: "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MakeSample, AnswersHelp) {
    work_folder folder;
    const outcome run = run_binary::run(make_sample, folder.path, {"--help"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("OUTPUT"), std::string::npos) << run.out;
    EXPECT_TRUE(folder.entries().empty());
}

// A file-size limit cuts the write short: the old file stays, whole.
TEST(MakeSample, FailedWriteKeepsTheOldFile) {
    work_folder folder;
    run_binary::write_file(folder.path / "s.bmp", {'o', 'l', 'd'});
    run_binary::constraints limits;
    limits.file_size_limit = 4096;
    // A 64 x 64 image at three bytes per pixel needs 12288 bytes of pixels, past the 4096-byte
    // limit, so the write must fail part way.
    const outcome run = run_binary::run(make_sample, folder.path, {"s.bmp", "64", "64"}, {}, limits);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("s.bmp: "), std::string::npos) << run.err;
    EXPECT_EQ(run_binary::read_file(folder.path / "s.bmp"), "old");
    // The folder holds s.bmp and nothing else, so the failed write left no other file behind
    // either.
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"s.bmp"});
}

TEST(MakeSample, DrawsTheSizeAsked) {
    work_folder folder;
    const outcome run = run_binary::run(make_sample, folder.path, {"s.bmp", "33", "7"});
    // ASSERT rather than EXPECT, because reading back an image makes no sense when the run failed.
    ASSERT_EQ(run.status, 0) << run.err;
    int width = 0, height = 0;
    std::vector<unsigned char> pixels;
    // read_bmp24 parses the bytes as a 24-bit BMP and reports the size through the pointers; a
    // 33-pixel row is 99 bytes, which BMP pads to 100, so the width read back must still be 33.
    ASSERT_TRUE(run_binary::read_bmp24(run_binary::read_file(folder.path / "s.bmp"), &width,
                                       &height, &pixels));
    EXPECT_EQ(width, 33);
    EXPECT_EQ(height, 7);
}

}  // namespace
