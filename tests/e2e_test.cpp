// The laplace_bench binary run as a user runs it, in a folder of its own.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "bmp_bytes.h"
#include "e2e_input.h"
#include "frame_fixture.h"
#include "run_binary.h"
#include "test_name.h"

namespace {

using e2e_input::expect_saved;
using e2e_input::input_file;
using e2e_input::make_input;
using run_binary::outcome;
using run_binary::work_folder;

const std::string binary = LAPLACE_BENCH_BINARY;

// One notice: the device timed, or why the stand-in runs (no driver here,
// or a build without the toolkit); then the figures in milliseconds.
const std::regex device_notice(
    "laplace_bench: (timing CUDA device [0-9]+: .+, compute capability [0-9]+\\.[0-9]+, .+ GiB, "
    "PCI .+|the GPU pass runs on the host stand-in \\((no NVIDIA driver is installed|built "
    "without the CUDA toolkit)\\); its CUDA time is CPU time)\n" +
    run_binary::milliseconds_line);

// As the design has it: no arguments, input.bmp in, output.bmp out, on
// whatever device the machine has.
TEST(EndToEnd, PrintsTwoLinesAndSavesTheEdgeImageOverAnOldOne) {
    work_folder folder;
    const input_file input = make_input(37, 21);
    run_binary::write_file(folder.path / "input.bmp", input.file);
    run_binary::write_file(folder.path / "output.bmp", {'o', 'l', 'd'});
    const outcome run = run_binary::run(binary, folder.path);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(std::regex_match(run.out, run_binary::timing_lines)) << run.out;
    EXPECT_TRUE(std::regex_match(run.err, device_notice)) << run.err;
    expect_saved(folder, input);
    EXPECT_EQ(folder.entries().size(), 2u);  // input.bmp and output.bmp, nothing stray
}

TEST(EndToEnd, MissingInputFailsAndKeepsTheOldOutput) {
    work_folder folder;
    run_binary::write_file(folder.path / "output.bmp", {'o', 'l', 'd'});
    const outcome run = run_binary::run(binary, folder.path);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("laplace_bench: input.bmp: "), std::string::npos) << run.err;
    EXPECT_EQ(run_binary::read_file(folder.path / "output.bmp"), "old");
    EXPECT_EQ(folder.entries().size(), 1u);
}

// A failing runtime call, injected into the stand-in from the environment:
// the call is named, only the CPU TIME line comes, and the CPU result is saved. A
// sticky error (719) fails every call after it until the reset.
class InjectedFault : public ::testing::TestWithParam<const char*> {};

TEST_P(InjectedFault, ExitsTwoAndSavesTheCpuResult) {
    work_folder folder;
    const input_file input = make_input(20, 18);
    run_binary::write_file(folder.path / "input.bmp", input.file);
    const std::string setting = GetParam();
    const outcome run = run_binary::run(binary, folder.path, {"--device", "standin"},
                                        {"LAPLACE_BENCH_STANDIN_FAULT=" + setting});
    EXPECT_EQ(run.status, 2) << run.err;
    // A failed pass has no time: a zero would read as an infinitely fast GPU.
    EXPECT_TRUE(std::regex_match(run.out, std::regex("CPU TIME: [0-9]+\\.[0-9]{4}\n"))) << run.out;
    // Nor does the stderr line in milliseconds give it one.
    EXPECT_EQ(run.err.find("in milliseconds"), std::string::npos) << run.err;
    const std::string call = setting.substr(0, setting.find_first_of("#="));
    EXPECT_NE(run.err.find("laplace_bench: " + call), std::string::npos) << run.err;
    expect_saved(folder, input);
    EXPECT_EQ(folder.entries().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Calls, InjectedFault,
                         ::testing::Values("cudaFuncGetAttributes#2", "cudaMalloc", "cudaMalloc#2",
                                           "cudaMemcpy", "cudaMemcpy=700", "cudaLaunchKernel=9",
                                           "cudaEventRecord#3", "cudaDeviceSynchronize#2=719",
                                           "cudaMemcpy#2", "cudaEventElapsedTime#2", "cudaFree#2",
                                           "cudaDeviceReset"),
                         [](const auto& info) { return test_name(info.param); });

// A sticky fault fails every call after it, the release's calls too: only the
// first failure is reported, on either pass.
class StickyFault : public ::testing::TestWithParam<const char*> {};

TEST_P(StickyFault, IsReportedOnce) {
    work_folder folder;
    run_binary::write_file(folder.path / "input.bmp", make_input(20, 18).file);
    const outcome run =
        run_binary::run(binary, folder.path, {"--device", "standin", "--streams", GetParam()},
                        {"LAPLACE_BENCH_STANDIN_FAULT=cudaLaunchKernel=700"});
    EXPECT_EQ(run.status, 2) << run.err;
    size_t runtime_errors = 0;
    std::istringstream lines(run.err);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("laplace_bench: cuda", 0) == 0) ++runtime_errors;
    EXPECT_EQ(runtime_errors, 1u) << run.err;
    EXPECT_NE(run.err.find("laplace_bench: cudaLaunchKernel: "), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Passes, StickyFault, ::testing::Values("1", "4"),
                         [](const auto& info) { return std::string("streams") + info.param; });

// The save fails, or is refused before any work where the destination shows
// it cannot succeed: the old output.bmp stays exactly as it was, and nothing
// half-written is left beside it.
struct save_failure {
    const char* name;
    bool output_is_directory;
    bool folder_read_only;
    run_binary::constraints limits;
    const char* reason;
    bool before_work;
};

class SaveFailure : public ::testing::TestWithParam<save_failure> {};

TEST_P(SaveFailure, ExitsOneAndKeepsTheOldOutput) {
    const save_failure failure = GetParam();
    work_folder folder;
    run_binary::write_file(folder.path / "input.bmp", make_input(100, 60).file);
    const run_binary::fs::path output = folder.path / "output.bmp";
    if (failure.output_is_directory) {
        run_binary::fs::create_directory(output);
        run_binary::write_file(output / "keep", {'k'});
    } else {
        run_binary::write_file(output, {'o', 'l', 'd'});
    }
    if (failure.folder_read_only) {
        run_binary::fs::permissions(folder.path,
                                    run_binary::fs::perms::owner_write |
                                        run_binary::fs::perms::group_write |
                                        run_binary::fs::perms::others_write,
                                    run_binary::fs::perm_options::remove);
    }
    // A user the run drops to must reach the binary and the input.
    work_folder spare;
    std::string runnable = binary;
    if (failure.limits.as_nobody && getuid() == 0) {
        std::string why;
        runnable = run_binary::binary_for_user(run_binary::nobody, binary, spare.path, &why);
        if (runnable.empty()) GTEST_SKIP() << why;
        if (!run_binary::user_can_reach(run_binary::nobody, folder.path / "input.bmp", R_OK))
            GTEST_SKIP() << "user " << run_binary::nobody << " cannot read " << folder.path;
    }
    const outcome run = run_binary::run(runnable, folder.path, {}, {}, failure.limits);
    EXPECT_EQ(run.status, 1) << run.err;
    if (failure.before_work) {
        EXPECT_EQ(run.out, "");
    } else {
        EXPECT_TRUE(std::regex_match(run.out, run_binary::timing_lines)) << run.out;
    }
    EXPECT_NE(run.err.find(failure.reason), std::string::npos) << run.err;
    if (failure.output_is_directory) {
        EXPECT_EQ(run_binary::read_file(output / "keep"), "k");
    } else {
        EXPECT_TRUE(run_binary::read_file(output) == "old") << "output.bmp was replaced";
    }
    EXPECT_EQ(folder.entries().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Causes, SaveFailure,
    ::testing::Values(
        save_failure{"output_is_a_directory", true, false, {}, "output.bmp: Is a directory\n",
                     true},
        save_failure{"folder_not_writable", false, true, {-1, true},
                     "output.bmp: cannot write in its folder: Permission denied\n", true},
        save_failure{"file_size_limit", false, false, {10000, false},
                     "output.bmp: write error: File too large\n", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EndToEnd, MalformedFaultSettingIsRefused) {
    work_folder folder;
    run_binary::write_file(folder.path / "input.bmp", make_input(4, 4).file);
    const outcome run = run_binary::run(binary, folder.path, {"--device", "standin"},
                                        {"LAPLACE_BENCH_STANDIN_FAULT=cudaNoSuchCall"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("laplace_bench: LAPLACE_BENCH_STANDIN_FAULT: "), std::string::npos)
        << run.err;
}

}  // namespace
