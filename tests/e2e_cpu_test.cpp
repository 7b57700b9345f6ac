// --cpu as users run it: the fast filter saves the very file the reference
// run saves, and --cpu both puts both CPU times and both ratios in the report
// and the JSON while the CPU TIME line stays the reference's.
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "cpu/conv_cpu_fast.h"
#include "run_binary.h"

namespace {

namespace fs = run_binary::fs;
using run_binary::draw_sample;
using run_binary::outcome;
using run_binary::work_folder;

// Path of the built binary under test. Each test runs it as a separate process in a fresh work
// folder.
const std::string binary = LAPLACE_BENCH_BINARY;

class CpuChoice : public testing::TestWithParam<const char*> {};

// Runs the default (reference) first and the chosen filter second, in the same folder. Both read
// the same input.bmp, so the saved files can be compared byte for byte.
TEST_P(CpuChoice, SavesTheSameOutputAsTheDefaultRun) {
    work_folder folder;
    ASSERT_NO_FATAL_FAILURE(draw_sample(folder.path));
    const outcome reference = run_binary::run(binary, folder.path, {"input.bmp", "reference.bmp"});
    ASSERT_EQ(reference.status, 0) << reference.err;
    const outcome chosen =
        run_binary::run(binary, folder.path, {"input.bmp", "chosen.bmp", "--cpu", GetParam()});
    ASSERT_EQ(chosen.status, 0) << chosen.err;
    // regex_match must cover the whole of stdout, so the chosen filter may print nothing beyond
    // the timing lines.
    EXPECT_TRUE(std::regex_match(chosen.out, run_binary::timing_lines)) << chosen.out;
    const std::string saved = run_binary::read_file(folder.path / "chosen.bmp");
    // Guards the comparison below, since two missing files would both read as empty strings and
    // compare equal.
    ASSERT_FALSE(saved.empty());
    EXPECT_TRUE(saved == run_binary::read_file(folder.path / "reference.bmp"));
}

// Test names come from the parameter, giving one test each for fast and both.
INSTANTIATE_TEST_SUITE_P(Filters, CpuChoice, testing::Values("fast", "both"),
                         [](const auto& info) { return std::string(info.param); });

TEST(CpuBoth, ReportAndJsonShowBothFilters) {
    work_folder folder;
    ASSERT_NO_FATAL_FAILURE(draw_sample(folder.path));
    const outcome run = run_binary::run(binary, folder.path,
                                        {"--cpu", "both", "--repeat", "2", "--report", "--json",
                                         "figures.json", "--device", "standin"});
    // The report rows are searched in stderr, while stdout must still match the timing lines
    // alone.
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(std::regex_match(run.out, run_binary::timing_lines)) << run.out;
    // Each row begins with a newline and two spaces, so a name only matches at the start of a
    // report line, not inside a longer row.
    for (const char* row : {"\n  CPU TIME ", "\n  fast CPU ", "\n  CPU TIME / CUDA time ",
                            "\n  fast CPU / CUDA time "}) {
        EXPECT_NE(run.err.find(row), std::string::npos) << row << "\n" << run.err;
    }
    const nlohmann::json figures =
        nlohmann::json::parse(run_binary::read_file(folder.path / "figures.json"));
    EXPECT_EQ(figures.at("options").at("cpu"), "both");
    EXPECT_GE(figures.at("fast_cpu_threads").get<int>(), 1);
    EXPECT_TRUE(figures.at("fast_cpu_build").is_string());
    // --repeat 2 must give exactly two repetition objects, each carrying both CPU timings.
    ASSERT_EQ(figures.at("repetitions").size(), 2u);
    for (const auto& repetition : figures.at("repetitions")) {
        EXPECT_TRUE(repetition.at("cpu_seconds").is_number());
        EXPECT_TRUE(repetition.at("fast_cpu_seconds").is_number());
    }
    const auto& summary = figures.at("summary");
    EXPECT_TRUE(summary.at("cpu_gpu_ratio").is_number());
    EXPECT_TRUE(summary.at("fast_cpu_gpu_ratio").is_number());
    // The CPU TIME line is the reference's median, as the default run prints.
    char line[64];
    // Formats the JSON median with %4.4f, so 0.13 becomes "CPU TIME: 0.1300". rfind at 0 then
    // requires stdout to begin with exactly that line.
    std::snprintf(line, sizeof line, "CPU TIME: %4.4f\n",
                  summary.at("cpu_seconds").at("median").get<double>());
    EXPECT_EQ(run.out.rfind(line, 0), 0u) << run.out;
}

// LAPLACE_BENCH_SIMD runs the fast filter on each path the processor runs:
// the JSON names it, and the file saved is the reference run's.
class SimdChoice : public testing::TestWithParam<int> {};

TEST_P(SimdChoice, RunsThatPathAndSavesTheReferenceFile) {
    const int path = GetParam();
    const std::string name = conv_cpu_fast_path_name(path);
    // A path this processor cannot run is skipped rather than failed.
    if (!conv_cpu_fast_path_runs(path)) GTEST_SKIP() << "this processor cannot run " << name;
    work_folder folder;
    ASSERT_NO_FATAL_FAILURE(draw_sample(folder.path));
    const outcome reference = run_binary::run(binary, folder.path, {"input.bmp", "reference.bmp"});
    ASSERT_EQ(reference.status, 0) << reference.err;
    // The environment variable is passed only to the chosen run; the reference run is left to the
    // binary's own choice.
    const outcome chosen = run_binary::run(
        binary, folder.path, {"input.bmp", "chosen.bmp", "--cpu", "fast", "--json", "figures.json"},
        {"LAPLACE_BENCH_SIMD=" + name});
    ASSERT_EQ(chosen.status, 0) << chosen.err;
    // Absence of the variable's name in stderr means the binary accepted the name without a
    // notice.
    EXPECT_EQ(chosen.err.find("LAPLACE_BENCH_SIMD"), std::string::npos) << chosen.err;
    const nlohmann::json figures =
        nlohmann::json::parse(run_binary::read_file(folder.path / "figures.json"));
    // fast_cpu_build must name the build of the requested path, which ties the JSON to the path
    // that actually ran.
    EXPECT_EQ(figures.at("fast_cpu_build"), conv_cpu_fast_path_build(path));
    const std::string saved = run_binary::read_file(folder.path / "chosen.bmp");
    ASSERT_FALSE(saved.empty());
    EXPECT_TRUE(saved == run_binary::read_file(folder.path / "reference.bmp"));
}

// Range stops before the count, so each path index from 0 gets one test named after its path.
INSTANTIATE_TEST_SUITE_P(Paths, SimdChoice, testing::Range(0, conv_cpu_fast_path_count()),
                         [](const auto& info) {
                             return std::string(conv_cpu_fast_path_name(info.param));
                         });

// A name the build has no path for runs the widest path, and says so.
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
    // The notice lists the build's paths, and only its start, with path 0's name, is checked.
    EXPECT_NE(run.err.find("laplace_bench: LAPLACE_BENCH_SIMD=mmx: no such path (this build has " +
                           std::string(conv_cpu_fast_path_name(0))),
              std::string::npos)
        << run.err;
    const nlohmann::json figures =
        nlohmann::json::parse(run_binary::read_file(folder.path / "figures.json"));
    // The fallback shows in the JSON as the build of that first runnable path.
    EXPECT_EQ(figures.at("fast_cpu_build"), conv_cpu_fast_path_build(widest));
}

}  // namespace
