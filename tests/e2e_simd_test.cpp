// LAPLACE_BENCH_SIMD as users run it: each path the processor runs saves the
// very file the reference run saves and is named in the JSON; a name the
// build has no path for runs the widest path, with a notice.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <string>

#include "cpu/conv_cpu_fast.h"
#include "run_binary.h"

namespace {

using run_binary::draw_sample;
using run_binary::outcome;
using run_binary::work_folder;

const std::string binary = LAPLACE_BENCH_BINARY;

// The build of the fast filter a run's JSON names.
std::string fast_build(const work_folder& folder) {
    const nlohmann::json figures =
        nlohmann::json::parse(run_binary::read_file(folder.path / "figures.json"));
    // at() throws on a missing key, so a JSON without the first point's cpu_fast build fails the
    // test instead of reading an empty name.
    return figures.at("points").at(0).at("series").at("cpu_fast").at("build");
}

class SimdChoice : public testing::TestWithParam<int> {};

TEST_P(SimdChoice, RunsThatPathAndSavesTheReferenceFile) {
    const int path = GetParam();
    const std::string name = conv_cpu_fast_path_name(path);
    // Paths the processor cannot execute are skipped, not failed, so the suite passes on any
    // machine.
    if (!conv_cpu_fast_path_runs(path)) GTEST_SKIP() << "this processor cannot run " << name;
    work_folder folder;
    ASSERT_NO_FATAL_FAILURE(draw_sample(folder.path));
    // The reference run sets no LAPLACE_BENCH_SIMD, and its saved file is what every path must
    // reproduce.
    const outcome reference = run_binary::run(binary, folder.path, {"input.bmp", "reference.bmp"});
    ASSERT_EQ(reference.status, 0) << reference.err;
    const outcome chosen = run_binary::run(
        binary, folder.path, {"input.bmp", "chosen.bmp", "--cpu", "fast", "--json", "figures.json"},
        {"LAPLACE_BENCH_SIMD=" + name});
    ASSERT_EQ(chosen.status, 0) << chosen.err;
    // A known name must be taken silently: no notice that names the variable may appear.
    EXPECT_EQ(chosen.err.find("LAPLACE_BENCH_SIMD"), std::string::npos) << chosen.err;
    EXPECT_EQ(fast_build(folder), conv_cpu_fast_path_build(path));
    const std::string saved = run_binary::read_file(folder.path / "chosen.bmp");
    ASSERT_FALSE(saved.empty());
    EXPECT_TRUE(saved == run_binary::read_file(folder.path / "reference.bmp"));
}

// Range excludes its end, so the indices run from 0 to count - 1, and each test is named after its
// path.
INSTANTIATE_TEST_SUITE_P(Paths, SimdChoice, testing::Range(0, conv_cpu_fast_path_count()),
                         [](const auto& info) {
                             return std::string(conv_cpu_fast_path_name(info.param));
                         });

TEST(SimdChoiceUnknown, RunsTheWidestPathWithANotice) {
    int widest = 0;
    while (!conv_cpu_fast_path_runs(widest)) ++widest;
    work_folder folder;
    ASSERT_NO_FATAL_FAILURE(draw_sample(folder.path));
    const outcome run =
        run_binary::run(binary, folder.path, {"--cpu", "fast", "--json", "figures.json"},
                        {"LAPLACE_BENCH_SIMD=mmx"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(std::regex_match(run.out, run_binary::timing_lines)) << run.out;
    EXPECT_NE(run.err.find("laplace_bench: LAPLACE_BENCH_SIMD=mmx: no such path (this build has " +
                           std::string(conv_cpu_fast_path_name(0))),
              std::string::npos)
        << run.err;
    EXPECT_EQ(fast_build(folder), conv_cpu_fast_path_build(widest));
}

}  // namespace
