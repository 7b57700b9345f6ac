// --gpu as users run it: the fast kernel saves the very file the default run
// saves, on one stream and on four, and --gpu both puts the fast kernel's
// interval, steps and ratios in the report and the JSON while the CUDA time
// line stays the reference kernel's.
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "run_binary.h"

namespace {

namespace fs = run_binary::fs;
using run_binary::outcome;
using run_binary::work_folder;

const std::string binary = LAPLACE_BENCH_BINARY;

// The project's 1080p sample image, drawn into `folder` as input.bmp, and the
// default run's output.bmp.
void sample_and_default_run(const fs::path& folder) {
    ASSERT_NO_FATAL_FAILURE(run_binary::draw_sample(folder));
    const outcome reference = run_binary::run(binary, folder, {"input.bmp", "reference.bmp"});
    ASSERT_EQ(reference.status, 0) << reference.err;
}

struct kernel_run {
    const char* name;
    std::vector<std::string> args;
};

class GpuChoice : public testing::TestWithParam<kernel_run> {};

TEST_P(GpuChoice, SavesTheSameOutputAsTheDefaultRun) {
    work_folder folder;
    ASSERT_NO_FATAL_FAILURE(sample_and_default_run(folder.path));
    std::vector<std::string> args = {"input.bmp", "chosen.bmp"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    const outcome chosen = run_binary::run(binary, folder.path, args);
    ASSERT_EQ(chosen.status, 0) << chosen.err;
    EXPECT_TRUE(std::regex_match(chosen.out, run_binary::timing_lines)) << chosen.out;
    const std::string saved = run_binary::read_file(folder.path / "chosen.bmp");
    ASSERT_FALSE(saved.empty());
    EXPECT_TRUE(saved == run_binary::read_file(folder.path / "reference.bmp"));
}

INSTANTIATE_TEST_SUITE_P(
    Kernels, GpuChoice,
    testing::Values(kernel_run{"fast", {"--gpu", "fast"}}, kernel_run{"both", {"--gpu", "both"}},
                    kernel_run{"fast_streams_4", {"--gpu", "fast", "--streams", "4"}},
                    kernel_run{"both_streams_4", {"--gpu", "both", "--streams", "4"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GpuBoth, ReportAndJsonShowBothKernels) {
    work_folder folder;
    ASSERT_NO_FATAL_FAILURE(run_binary::draw_sample(folder.path));
    const outcome run = run_binary::run(binary, folder.path,
                                        {"--gpu", "both", "--cpu", "both", "--repeat", "2",
                                         "--report", "--json", "figures.json", "--device",
                                         "standin"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(std::regex_match(run.out, run_binary::timing_lines)) << run.out;
    for (const char* row : {"\n  CUDA time ", "\n  CUDA time (fast) ", "\n    fast kernel ",
                            "\n  over fast GPU        CPU TIME ",
                            "\n  over fast kernel     CPU TIME "}) {
        EXPECT_NE(run.err.find(row), std::string::npos) << row << "\n" << run.err;
    }
    const nlohmann::json figures =
        nlohmann::json::parse(run_binary::read_file(folder.path / "figures.json"));
    EXPECT_EQ(figures.at("options").at("gpu"), "both");
    EXPECT_EQ(figures.at("gpu_kernel"), "reference");
    ASSERT_EQ(figures.at("repetitions").size(), 2u);
    for (const auto& repetition : figures.at("repetitions")) {
        for (const char* field : {"gpu_seconds", "fast_gpu_seconds", "fast_upload_ms",
                                  "fast_kernel_ms", "fast_download_ms"}) {
            EXPECT_TRUE(repetition.at(field).is_number()) << field;
        }
    }
    const auto& summary = figures.at("summary");
    for (const char* field : {"cpu_fast_gpu_ratio", "fast_cpu_fast_gpu_ratio",
                              "cpu_fast_kernel_ratio", "fast_cpu_fast_kernel_ratio"}) {
        EXPECT_TRUE(summary.at(field).is_number()) << field;
    }
    // The CUDA time line is the reference kernel's median, as the default run prints.
    char line[64];
    std::snprintf(line, sizeof line, "CUDA time: %4.4f\n",
                  summary.at("gpu_seconds").at("median").get<double>());
    EXPECT_NE(run.out.find(line), std::string::npos) << run.out;
}

}  // namespace
