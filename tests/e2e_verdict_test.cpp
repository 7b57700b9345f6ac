// The verdict as users see it when a result is wrong: a GPU download with one byte flipped (a
// stand-in fault), or a fast CPU filter that differs under --cpu both (a test hook), each found by
// the check, named on stderr by its first differing pixel, and answered with the exit status
// that says whose fault it is.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "e2e_input.h"
#include "run_binary.h"

namespace {

using run_binary::outcome;
using run_binary::work_folder;

const std::string binary = LAPLACE_BENCH_BINARY;

// An odd number of frame rows puts the middle byte of a whole-frame copy, the one the corrupting
// fault flips, in the picture's middle row: pixel (15, 10) of 31x21, top row first.
constexpr int width = 31, height = 21;
const char* const first_pixel = "the first at pixel (15, 10) from the top left\n";

struct verdict_case {
    const char* name;
    std::vector<std::string> args;  // after input.bmp
    std::string env;
    int status;
    bool timing_lines;  // stdout holds the two lines
    std::string message;  // on stderr, followed by first_pixel
    bool saved;           // output.bmp holds the GPU result, one byte off the CPU's
};

class Verdict : public ::testing::TestWithParam<verdict_case> {};

TEST_P(Verdict, NamesTheFirstPixelAndExitsWithItsStatus) {
    const verdict_case& c = GetParam();
    work_folder folder;
    const e2e_input::input_file input = e2e_input::make_input(width, height, 21);
    ASSERT_NO_FATAL_FAILURE(run_binary::write_file(folder.path / "input.bmp", input.file));
    std::vector<std::string> args = {"input.bmp", "--device", "standin", "--warmup", "0"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const outcome run = run_binary::run(binary, folder.path, args, {c.env});
    EXPECT_EQ(run.status, c.status) << run.err;
    if (c.timing_lines) {
        EXPECT_TRUE(std::regex_match(run.out, run_binary::timing_lines)) << run.out;
    }
    EXPECT_NE(run.err.find("laplace_bench: " + c.message + first_pixel), std::string::npos)
        << run.err;
    const bool exists = run_binary::fs::exists(folder.path / "output.bmp");
    ASSERT_EQ(exists, c.saved);
    if (!c.saved) return;
    int saved_width = 0, saved_height = 0;
    std::vector<unsigned char> pixels;
    ASSERT_TRUE(run_binary::read_bmp24(run_binary::read_file(folder.path / "output.bmp"),
                                       &saved_width, &saved_height, &pixels));
    ASSERT_EQ(pixels.size(), input.expected.size());
    std::vector<size_t> differing;
    for (size_t i = 0; i < pixels.size(); ++i)
        if (pixels[i] != input.expected[i]) differing.push_back(i / 3);
    EXPECT_EQ(differing, std::vector<size_t>{10 * width + 15});
}

INSTANTIATE_TEST_SUITE_P(
    Faults, Verdict,
    ::testing::Values(
        // The serial pass's second copy is its download.
        verdict_case{"gpu_result_differs",
                     {"output.bmp"},
                     "LAPLACE_BENCH_STANDIN_FAULT=cudaMemcpy#2=corrupt",
                     2,
                     true,
                     "GPU result: 1 bytes differ from the CPU reference, ",
                     true},
        verdict_case{"fast_cpu_filter_differs",
                     {"output.bmp", "--cpu", "both"},
                     "LAPLACE_BENCH_TEST_SPOIL_FAST_CPU=1",
                     1,
                     true,
                     "fast CPU filter: 1 bytes differ from the CPU reference, ",
                     false},
        verdict_case{"sweep_point_differs",
                     {"--sweep", "31x21", "--repeat", "1"},
                     "LAPLACE_BENCH_STANDIN_FAULT=cudaMemcpy#2=corrupt",
                     2,
                     false,
                     "sweep point 31x21: GPU reference: GPU result: 1 bytes differ from the CPU "
                     "reference, ",
                     false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
