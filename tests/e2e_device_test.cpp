// Which device the binary times, and what it does between the clock's two
// readings. Tests that need the stand-in ask for it; the one that needs a
// CUDA device skips, with the reason, where there is none.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_input.h"
#include "gpu/gpu_path.h"
#include "run_binary.h"

namespace {

using e2e_input::expect_saved;
using e2e_input::input_file;
using e2e_input::make_input;
using run_binary::outcome;
using run_binary::work_folder;

const std::string binary = LAPLACE_BENCH_BINARY;

// Whether this machine has a CUDA device the binary can time: asked of the
// binary itself, in a folder without input, so a usable device gets as far
// as the missing file (exit 1) and anything else stops at the choice (2).
bool device_usable(std::string* why) {
    work_folder folder;
    const outcome run = run_binary::run(binary, folder.path, {"--device", "cuda"});
    *why = run.err;
    return run.status == 1;
}

TEST(DeviceChoice, StandinOnRequestSaysSoOnce) {
    work_folder folder;
    const input_file input = make_input(19, 23, 7);
    run_binary::write_file(folder.path / "input.bmp", input.file);
    const outcome run = run_binary::run(binary, folder.path, {"--device", "standin"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(std::regex_match(
        run.err, std::regex("laplace_bench: the GPU pass runs on the host stand-in \\(--device "
                            "standin\\); its CUDA time is CPU time\n" +
                            run_binary::milliseconds_line)))
        << run.err;
    expect_saved(folder, input);
}

// Without a usable device, --device cuda stops before any work: one line
// that names what failed and what to do, nothing on stdout, the old output
// untouched.
TEST(DeviceChoice, CudaWithoutAUsableDeviceExitsTwoBeforeAnyWork) {
    std::string why;
    if (device_usable(&why)) GTEST_SKIP() << "a CUDA device is usable here";
    work_folder folder;
    run_binary::write_file(folder.path / "input.bmp", make_input(8, 8, 7).file);
    run_binary::write_file(folder.path / "output.bmp", {'o', 'l', 'd'});
    const outcome run = run_binary::run(binary, folder.path, {"--device", "cuda"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(std::regex_match(
        run.err, std::regex("laplace_bench: CUDA device: --device cuda: [^\n]*or run with "
                            "--device standin\n")))
        << run.err;
    EXPECT_EQ(run_binary::read_file(folder.path / "output.bmp"), "old");
}

// On a machine with a device, the run that users make: the device is named,
// and every repetition's result equals the CPU reference.
TEST(DeviceChoice, CudaDeviceFiltersLikeTheCpuReference) {
    std::string why;
    if (!device_usable(&why)) GTEST_SKIP() << "no usable CUDA device: " << why;
    work_folder folder;
    const input_file input = make_input(333, 97, 7);
    run_binary::write_file(folder.path / "input.bmp", input.file);
    const outcome run = run_binary::run(binary, folder.path, {"--device", "cuda", "--repeat", "3"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("laplace_bench: timing CUDA device "), std::string::npos) << run.err;
    expect_saved(folder, input);
}

// On a CUDA device the report and the JSON say what the figures were taken
// at: NVML comes with the driver, so where it gave the driver's release it
// read the link and clocks before and after the pass too.
TEST(DeviceChoice, CudaDeviceNamesItsLinkAndClocks) {
    std::string why;
    if (!device_usable(&why)) GTEST_SKIP() << "no usable CUDA device: " << why;
    work_folder folder;
    run_binary::write_file(folder.path / "input.bmp", make_input(64, 48, 7).file);
    const outcome run = run_binary::run(binary, folder.path,
                                        {"--device", "cuda", "--report", "--json", "run.json"});
    ASSERT_EQ(run.status, 0) << run.err;
    const nlohmann::json document =
        nlohmann::json::parse(run_binary::read_file(folder.path / "run.json"));
    EXPECT_GE(document["device"]["async_engine_count"].get<int>(), 1);
    EXPECT_NE(run.err.find("  copy engines      "), std::string::npos) << run.err;
    if (document["program"]["nvidia_driver_found"].is_null()) {
        EXPECT_TRUE(document["link_and_clocks"]["after"].is_null());
        EXPECT_NE(run.err.find("  link and clocks   unknown"), std::string::npos) << run.err;
        return;
    }
    const std::string release = document["program"]["nvidia_driver_found"];
    EXPECT_NE(run.err.find("  driver            " + release + ", supports CUDA "),
              std::string::npos)
        << run.err;
    for (const char* when : {"before", "after"}) {
        EXPECT_TRUE(document["link_and_clocks"][when].is_object()) << when;
    }
    EXPECT_NE(run.err.find("  clocks after      SM "), std::string::npos) << run.err;
}

// A failure of the device probe on the stand-in stops the run as a broken
// driver would: exit 2 before either pass.
TEST(DeviceChoice, ProbeFailureStopsBeforeAnyWork) {
    work_folder folder;
    run_binary::write_file(folder.path / "input.bmp", make_input(8, 8, 7).file);
    const outcome run = run_binary::run(binary, folder.path, {"--device", "standin"},
                                        {"LAPLACE_BENCH_STANDIN_FAULT=cudaInitDevice=3"});
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("laplace_bench: host stand-in: cudaInitDevice: "
                           "cudaErrorInitializationError"),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(run_binary::fs::exists(folder.path / "output.bmp"));
}

// A device that can run none of the module's code, made by failing the
// probe's module load on the stand-in: refused before any work, with the
// device, the build's code and what to do in the one line.
struct module_refusal {
    const char* name;
    const char* fault;
    const char* error;
    const char* advice;
};

const module_refusal module_refusals[] = {
    {"no_kernel_image", "cudaFuncGetAttributes=209", "cudaErrorNoKernelImageForDevice",
     "can run none of this build's code (sm_"},
    {"ptx_newer_than_driver", "cudaFuncGetAttributes=222", "cudaErrorUnsupportedPtxVersion",
     "and its driver is older than the build's PTX; update the NVIDIA driver"},
};

class ModuleRefusal : public ::testing::TestWithParam<module_refusal> {};

TEST_P(ModuleRefusal, StopsBeforeAnyWork) {
    const module_refusal& c = GetParam();
    work_folder folder;
    run_binary::write_file(folder.path / "input.bmp", make_input(8, 8, 7).file);
    run_binary::write_file(folder.path / "output.bmp", {'o', 'l', 'd'});
    const outcome run = run_binary::run(binary, folder.path, {"--device", "standin"},
                                        {std::string("LAPLACE_BENCH_STANDIN_FAULT=") + c.fault});
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_EQ(run.out, "");
    const std::regex line(std::string("laplace_bench: host stand-in: cudaFuncGetAttributes: ") +
                          c.error + R"( \([^\n]*\); device 0, [^\n]*compute capability )" +
                          R"(\d+\.\d[^\n]*\n)");
    EXPECT_TRUE(std::regex_search(run.err, line)) << run.err;
    EXPECT_NE(run.err.find(c.advice), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("-DCMAKE_CUDA_ARCHITECTURES=native"), std::string::npos) << run.err;
    EXPECT_EQ(run_binary::read_file(folder.path / "output.bmp"), "old");
}

INSTANTIATE_TEST_SUITE_P(Errors, ModuleRefusal, ::testing::ValuesIn(module_refusals),
                         [](const auto& info) { return std::string(info.param.name); });

// The runtime calls of one run, in order, from the stand-in's trace: the
// first word of each line.
std::vector<std::string> traced_calls(const std::string& trace) {
    std::vector<std::string> calls;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        calls.push_back(line.substr(0, line.find(' ')));
    }
    return calls;
}

// What the timed interval may hold: the two copies, the launch, event
// records and the wait. Set-up (context, module, allocation, registration)
// comes before the first upload, release after the last download.
TEST(DeviceChoice, TimedIntervalHoldsOnlyCopiesLaunchEventsAndTheWait) {
    work_folder folder;
    run_binary::write_file(folder.path / "input.bmp", make_input(40, 20, 7).file);
    const std::string trace_file = folder.path.string() + ".trace";
    const outcome run =
        run_binary::run(binary, folder.path, {"--device", "standin", "--repeat", "2"},
                        {"LAPLACE_BENCH_STANDIN_TRACE=" + trace_file});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string trace = run_binary::read_file(trace_file);
    run_binary::fs::remove(trace_file);
    const std::vector<std::string> calls = traced_calls(trace);

    const auto at = [&](const std::string& name) {
        return std::find(calls.begin(), calls.end(), name) - calls.begin();
    };
    // An upload is the copy that follows the first event record of an
    // interval; the interval ends with the record after the download.
    std::vector<std::pair<size_t, size_t>> intervals;
    for (size_t i = 0; i + 1 < calls.size(); ++i) {
        if (calls[i] == "cudaEventRecord" && calls[i + 1] == "cudaMemcpy") {
            size_t end = i + 1;
            int copies = 0;
            while (end < calls.size() && copies < 2) copies += calls[end++] == "cudaMemcpy";
            ASSERT_LT(end, calls.size());
            intervals.emplace_back(i, end);  // calls[end] is the closing record
            i = end;
        }
    }
    ASSERT_EQ(intervals.size(), 2u) << trace;
    const size_t first_upload = intervals.front().first;
    EXPECT_LT(at("context-create"), at("module-load"));
    EXPECT_LT(at("module-load"), first_upload);
    EXPECT_LT(at("cudaMalloc"), first_upload);
    EXPECT_LT(at("cudaHostRegister"), first_upload);
    EXPECT_LT(at("cudaEventCreate"), first_upload);
    for (const auto& [begin, end] : intervals) {
        EXPECT_EQ(calls[end], "cudaEventRecord");
        for (size_t i = begin; i <= end; ++i) {
            const std::string& call = calls[i];
            EXPECT_TRUE(call == "cudaMemcpy" || call == "cudaLaunchKernel" ||
                        call == "cudaEventRecord" || call == "cudaDeviceSynchronize")
                << call << " inside the timed interval";
        }
    }
    EXPECT_GT(at("cudaDeviceReset"), intervals.back().second);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "context-create"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "module-load"), 1);
}

// The kernel alone, for each kernel of --gpu both: after its timed
// repetitions, cold single launches, each after the L2-flushing memset,
// outside their events (at least one; how many more fit the budget depends on
// the machine's load); then a batch of launches back to back between one pair
// of event records, no copy, memset or wait among them.
TEST(DeviceChoice, EachKernelIsTimedAloneInABatchWithNoCopyBetweenItsEvents) {
    work_folder folder;
    run_binary::write_file(folder.path / "input.bmp", make_input(40, 20, 7).file);
    const std::string trace_file = folder.path.string() + ".trace";
    const outcome run = run_binary::run(binary, folder.path,
                                        {"--device", "standin", "--gpu", "both", "--repeat", "3"},
                                        {"LAPLACE_BENCH_STANDIN_TRACE=" + trace_file});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string trace = run_binary::read_file(trace_file);
    run_binary::fs::remove(trace_file);
    const std::vector<std::string> calls = traced_calls(trace);
    std::vector<size_t> cold_before_batch;
    size_t cold = 0;
    for (size_t i = 0; i + 1 < calls.size(); ++i) {
        if (calls[i] != "cudaEventRecord" || calls[i + 1] != "cudaLaunchKernel") continue;
        size_t end = i + 1;
        while (end < calls.size() && calls[end] == "cudaLaunchKernel") ++end;
        ASSERT_LT(end, calls.size());
        EXPECT_EQ(calls[end], "cudaEventRecord") << "after the launches at " << i;
        const size_t launches = end - i - 1;
        if (launches >= static_cast<size_t>(kernel_batch_min_launches)) {
            cold_before_batch.push_back(cold);
            cold = 0;
        } else {
            EXPECT_EQ(launches, 1u);
            // A cold launch has the flush right before its first event; a
            // timed repetition's kernel step, the upload.
            if (calls[i - 1] == "cudaMemset") ++cold;
        }
        i = end;
    }
    ASSERT_EQ(cold_before_batch.size(), 2u) << trace;
    for (const size_t count : cold_before_batch) {
        EXPECT_GE(count, 1u) << trace;
        EXPECT_LE(count, static_cast<size_t>(kernel_cold_launches)) << trace;
    }
    EXPECT_EQ(cold, 0u) << "cold launches after the last batch\n" << trace;
}

// Under --gpu both the two kernels' timed repetitions alternate, A1 B1 A2
// B2 A3 B3, so neither runs on a warmer device; before each one, outside its
// interval, both device buffers are poisoned (input and output) and the wait
// for that returns.
TEST(DeviceChoice, KernelsTimedRepetitionsAlternateEachAfterBothPoisonings) {
    work_folder folder;
    run_binary::write_file(folder.path / "input.bmp", make_input(40, 20, 7).file);
    const std::string trace_file = folder.path.string() + ".trace";
    const outcome run = run_binary::run(
        binary, folder.path, {"--device", "standin", "--gpu", "both", "--repeat", "3"},
        {"LAPLACE_BENCH_STANDIN_TRACE=" + trace_file});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string trace = run_binary::read_file(trace_file);
    run_binary::fs::remove(trace_file);
    std::vector<std::string> lines;
    std::istringstream in(trace);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    const auto starts = [&](size_t i, const char* call) {
        return lines[i].rfind(std::string(call) + " ", 0) == 0;
    };
    // A timed interval opens with an event record right before the upload;
    // its kernel is told apart by its block: 16x16 the reference, 32x4 fast.
    std::string order;
    for (size_t i = 0; i + 2 < lines.size(); ++i) {
        if (!starts(i, "cudaEventRecord") || !starts(i + 1, "cudaMemcpy") ||
            lines[i + 1].find(" HostToDevice ") == std::string::npos)
            continue;
        ASSERT_GE(i, 3u);
        EXPECT_TRUE(starts(i - 3, "cudaMemset") && starts(i - 2, "cudaMemset") &&
                    starts(i - 1, "cudaDeviceSynchronize"))
            << "before the interval at line " << i << "\n" << trace;
        size_t launch = i + 2;
        while (launch < lines.size() && !starts(launch, "cudaLaunchKernel")) ++launch;
        ASSERT_LT(launch, lines.size());
        order += lines[launch].find(" block 16x16x1 ") != std::string::npos ? 'R' : 'F';
    }
    EXPECT_EQ(order, "RFRFRF") << trace;
}

// The warm-ups run before the first timed interval, each a complete
// repetition: upload, launch, wait, download. The serial pass's first event
// record opens its first timed interval.
struct warmup_case {
    const char* name;
    std::vector<std::string> arguments;
    size_t warmups;
};

class WarmUp : public ::testing::TestWithParam<warmup_case> {};

TEST_P(WarmUp, CompleteUntimedRepetitionsComeBeforeTheFirstTimedOne) {
    const warmup_case& c = GetParam();
    work_folder folder;
    run_binary::write_file(folder.path / "input.bmp", make_input(40, 20, 7).file);
    const std::string trace_file = folder.path.string() + ".trace";
    std::vector<std::string> arguments = {"--device", "standin", "--repeat", "2"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const outcome run = run_binary::run(binary, folder.path, arguments,
                                        {"LAPLACE_BENCH_STANDIN_TRACE=" + trace_file});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string trace = run_binary::read_file(trace_file);
    run_binary::fs::remove(trace_file);

    // The steps of a repetition, one letter each, up to the first event record.
    std::string steps;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line) && line.rfind("cudaEventRecord ", 0) != 0;) {
        if (line.rfind("cudaMemcpy ", 0) == 0) {
            steps += line.find(" HostToDevice ") != std::string::npos ? 'u' : 'd';
        } else if (line.rfind("cudaLaunchKernel ", 0) == 0) {
            steps += 'k';
        } else if (line.rfind("cudaDeviceSynchronize ", 0) == 0) {
            steps += 'w';
        }
    }
    // Each repetition first clears the output buffer and waits for that, the
    // first timed one too.
    std::string expected;
    for (size_t i = 0; i < c.warmups; ++i) expected += "wukwd";
    EXPECT_EQ(steps, expected + "w") << trace;
    EXPECT_NE(trace.find("cudaEventRecord "), std::string::npos) << trace;
}

INSTANTIATE_TEST_SUITE_P(Counts, WarmUp,
                         ::testing::Values(warmup_case{"by_default_one", {}, 1},
                                           warmup_case{"none", {"--warmup", "0"}, 0},
                                           warmup_case{"two", {"--warmup", "2"}, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// The streamed pass on more stripes than streams: within a repetition no
// upload is queued on a stream that already holds a kernel or a download,
// so the upload engine never waits behind them.
class StreamedQueues : public ::testing::TestWithParam<int> {};

TEST_P(StreamedQueues, NoUploadQueuesBehindAKernelOrADownload) {
    const std::string streams = std::to_string(GetParam());
    work_folder folder;
    // 4.6 MB frames: 5 stripes.
    run_binary::write_file(folder.path / "input.bmp", make_input(1400, 1100, 7).file);
    const std::string trace_file = folder.path.string() + ".trace";
    const outcome run = run_binary::run(binary, folder.path,
                                        {"--device", "standin", "--streams", streams, "--report"},
                                        {"LAPLACE_BENCH_STANDIN_TRACE=" + trace_file});
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_NE(run.err.find("the frame cut into 5 stripes"), std::string::npos) << run.err;
    const std::string trace = run_binary::read_file(trace_file);
    run_binary::fs::remove(trace_file);

    // Per stream, whether a kernel or download is queued on it since the
    // repetition began (the clearing memset begins one).
    std::map<std::string, bool> busy;
    size_t uploads = 0;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        const size_t at = line.find(" stream ");
        const std::string stream =
            at == std::string::npos ? "" : line.substr(at + 8, line.find(' ', at + 8) - at - 8);
        if (line.rfind("cudaMemset ", 0) == 0) {
            busy.clear();
        } else if (line.rfind("cudaMemcpyAsync ", 0) == 0 &&
                   line.find(" HostToDevice ") != std::string::npos) {
            ++uploads;
            EXPECT_FALSE(busy[stream]) << "an upload behind other work: " << line;
        } else if (line.rfind("cudaLaunchKernel ", 0) == 0 ||
                   line.rfind("cudaMemcpyAsync ", 0) == 0) {
            busy[stream] = true;
        }
    }
    EXPECT_EQ(uploads, 10u) << trace;  // 5 stripes, a warm-up and a timed repetition
}

INSTANTIATE_TEST_SUITE_P(Streams, StreamedQueues, ::testing::Values(2, 4),
                         [](const auto& info) { return "streams" + std::to_string(info.param); });

}  // namespace

namespace {

// The forms of --device that name devices, through the binary. Where no
// CUDA device is usable each valid one stops at the choice like --device
// cuda (exit 2, one line naming the form typed); a malformed one is a bad
// command line (exit 1). Nothing on stdout, the old output untouched.
struct device_form_case {
    const char* name;
    std::vector<std::string> arguments;
    int status;           // where no device is usable
    const char* message;  // the start of the one stderr line
};

const device_form_case device_form_cases[] = {
    {"index", {"--device", "cuda:1"}, 2, "laplace_bench: CUDA device: --device cuda:1: "},
    {"bus_id",
     {"--device", "cuda:00000000:65:00.0"},
     2,
     "laplace_bench: CUDA device: --device cuda:00000000:65:00.0: "},
    {"every", {"--device", "cuda:all"}, 2, "laplace_bench: CUDA device: --device cuda:all: "},
    {"empty_after_prefix",
     {"--device", "cuda:"},
     1,
     "laplace_bench: command line: --device: cuda: is not cuda:N (CUDA's index), cuda:all, or "
     "cuda: and a PCI bus id such as 00000000:65:00.0; see laplace_bench --help\n"},
    {"index_too_large",
     {"--device", "cuda:4096"},
     1,
     "laplace_bench: command line: --device: cuda:4096: index not in 0..1023"},
    {"bus_id_malformed",
     {"--device", "cuda:65-00-0"},
     1,
     "laplace_bench: command line: --device: cuda:65-00-0 is not cuda:N"},
    {"every_with_sweep",
     {"--device", "cuda:all", "--sweep", "64x64"},
     1,
     "laplace_bench: command line: --device: cuda:all is for a plain run; sweep one device at a "
     "time"},
};

class DeviceForms : public ::testing::TestWithParam<device_form_case> {};

TEST_P(DeviceForms, StopBeforeAnyWorkWithoutADevice) {
    const device_form_case& c = GetParam();
    std::string why;
    if (c.status == 2 && device_usable(&why)) GTEST_SKIP() << "a CUDA device is usable here";
    work_folder folder;
    run_binary::write_file(folder.path / "input.bmp", make_input(8, 8, 7).file);
    run_binary::write_file(folder.path / "output.bmp", {'o', 'l', 'd'});
    const outcome run = run_binary::run(binary, folder.path, c.arguments);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind(c.message, 0), 0u) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(run_binary::read_file(folder.path / "output.bmp"), "old");
}

INSTANTIATE_TEST_SUITE_P(Forms, DeviceForms, ::testing::ValuesIn(device_form_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// On a machine with a device, the first one named by its index and by its
// bus id is the one timed.
TEST(DeviceForms, NameTheDeviceTimed) {
    std::string why;
    if (!device_usable(&why)) GTEST_SKIP() << "no usable CUDA device: " << why;
    for (const char* form : {"cuda:0", "cuda:all"}) {
        work_folder folder;
        const input_file input = make_input(64, 48, 7);
        run_binary::write_file(folder.path / "input.bmp", input.file);
        const outcome run =
            run_binary::run(binary, folder.path, {"--device", form, "--json", "run.json"});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find("laplace_bench: timing CUDA device 0: "), std::string::npos)
            << run.err;
        const nlohmann::json document =
            nlohmann::json::parse(run_binary::read_file(folder.path / "run.json"));
        EXPECT_EQ(document["options"]["device"], form);
        expect_saved(folder, input);
    }
}

// The mapped variant on the stand-in, which maps host memory as a device
// does: the CUDA time line times it when it comes first, every repetition
// matches, and it has no copy steps in the report or the JSON, but its
// kernel alone in both.
TEST(MappedVariant, RunsOnTheStandinWithoutCopies) {
    work_folder folder;
    const input_file input = make_input(61, 37, 7);
    run_binary::write_file(folder.path / "input.bmp", input.file);
    const outcome run = run_binary::run(binary, folder.path,
                                        {"--device", "standin", "--gpu", "mapped,reference",
                                         "--repeat", "2", "--report", "--json", "run.json"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(std::regex_match(run.out, std::regex("CPU TIME: \\d+\\.\\d{4}\nCUDA time: "
                                                     "\\d+\\.\\d{4}\n")))
        << run.out;
    EXPECT_NE(run.err.find("mapped (no copies: the host frames mapped), and beside it the "
                           "reference"),
              std::string::npos)
        << run.err;
    // The CUDA time line's rows, up to the reference's line.
    const size_t line = run.err.find("\n  CUDA time ");
    const std::string rows =
        run.err.substr(line, run.err.find("CUDA time (reference)", line) - line);
    EXPECT_EQ(rows.find("upload"), std::string::npos) << rows;
    EXPECT_NE(rows.find("kernel alone, batch"), std::string::npos) << rows;
    EXPECT_NE(rows.find("kernel alone, cold"), std::string::npos) << rows;
    EXPECT_NE(run.err.find("over the kernel alone CPU TIME "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("batch: on the host frames in place)"), std::string::npos) << run.err;
    const nlohmann::json document =
        nlohmann::json::parse(run_binary::read_file(folder.path / "run.json"));
    const nlohmann::json& mapped = document["points"][0]["series"]["gpu_mapped"];
    EXPECT_EQ(mapped["timed_line"], "CUDA time");
    EXPECT_EQ(mapped["seconds"]["count"], 2);
    EXPECT_TRUE(mapped["upload_ms"].is_null());
    EXPECT_GE(mapped["batch_launches"].get<int>(), kernel_batch_min_launches);
    EXPECT_TRUE(mapped["batch_kernel_ms"].is_number());
    EXPECT_TRUE(document["points"][0]["results_match"].get<bool>());
    expect_saved(folder, input);
}

// --streams leaves the mapped row as it is: it has no copies to overlap.
TEST(MappedVariant, IgnoresStreams) {
    work_folder folder;
    run_binary::write_file(folder.path / "input.bmp", make_input(40, 30, 7).file);
    const outcome run = run_binary::run(
        binary, folder.path,
        {"--device", "standin", "--gpu", "mapped", "--streams", "3", "--json", "run.json"});
    ASSERT_EQ(run.status, 0) << run.err;
    const nlohmann::json document =
        nlohmann::json::parse(run_binary::read_file(folder.path / "run.json"));
    EXPECT_TRUE(document["points"][0]["series"].contains("gpu_mapped"));
}

}  // namespace
