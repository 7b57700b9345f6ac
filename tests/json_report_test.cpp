// The JSON report read back: every documented field with its type, every
// repetition, nulls where the GPU pass has no figure, and a failed write that
// leaves nothing behind.
#include "report/json_report.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "run_binary.h"

namespace {

using nlohmann::json;
using run_binary::work_folder;

// A run on the stand-in: one point of 40x30, the CPU reference and the
// reference kernel's serial pass, three repetitions each.
series_figures cpu_series(const char* key, const char* name, std::vector<double> seconds) {
    // Only key, name and seconds are set; every other field keeps its default, which is why the
    // reference's timed_line is set by the caller and cpu_fast's reads back as null.
    series_figures series;
    series.key = key;
    series.name = name;
    series.seconds = std::move(seconds);
    return series;
}

// Holds the run the report describes. Each test edits options or figures, then calls written(),
// which writes the file into its own work folder and parses it back.
struct json_fixture : public ::testing::Test {
    run_options options;
    run_figures figures;
    work_folder folder;
    json_fixture() {
        options.input = "in.bmp";
        options.output = "out.bmp";
        options.repeat = 3;
        options.device = device_choice::standin;
        // The report goes inside the work folder, so each test's file is its own.
        options.json_path = (folder.path / "run.json").string();
        figures.points.emplace_back();
        point_figures& point = figures.points.back();
        point.size = {40, 30};
        // The 40x30 image with a border of 2 on each side, 3 bytes a pixel: 44 * 34 * 3 = 4488
        // bytes.
        point.frame_bytes = size_t{44} * 34 * 3;
        point.repeat = 3;
        // Sorted 0.002, 0.0025, 0.003: the median 0.0025 is the CPU figure in every ratio checked
        // below.
        point.series.push_back(cpu_series("cpu_reference", "CPU reference", {0.003, 0.002, 0.0025}));
        point.series.back().timed_line = "CPU TIME";
        series_figures gpu;
        gpu.key = "gpu_reference";
        gpu.name = "GPU reference";
        gpu.gpu = true;
        gpu.timed_line = "CUDA time";
        // Sorted 0.0005, 0.0006, 0.001: median 0.0006, first 0.001.
        gpu.seconds = {0.001, 0.0005, 0.0006};
        // Upload, kernel and download milliseconds per repetition. The medians are upload 0.1 (of
        // 0.21, 0.1, 0.1), kernel 0.04 and download 0.11.
        gpu.steps = {{0.21f, 0.05f, 0.2f}, {0.1f, 0.04f, 0.1f}, {0.1f, 0.04f, 0.11f}};
        // Twenty kernels alone took 0.03 ms each; the two cold launches have a median of (0.05 +
        // 0.04) / 2 = 0.045.
        gpu.batch_launches = 20;
        gpu.batch_kernel_ms = 0.03f;
        gpu.cold_kernel_ms = {0.05f, 0.04f};
        point.series.push_back(gpu);
    }
    // gpu() takes the last series, so a test that adds a CPU series must insert it before the GPU
    // one.
    point_figures& point() { return figures.points.front(); }
    series_figures& gpu() { return point().series.back(); }
    // Each call rewrites the same file, so one test can change the figures and write again.
    json written() {
        EXPECT_TRUE(write_json_report(options.json_path, options, figures));
        return json::parse(run_binary::read_file(options.json_path));
    }
};

// Each documented field and the JSON type it always has; "number|null" ones
// are null when the run has no such figure.
struct field {
    // A JSON pointer into the report, and the '|'-separated list of type names its value may have.
    const char* pointer;
    const char* type;
};

// Every pointer must exist in each report the tests write, including a failed or a sweep run's.
const field documented_fields[] = {
    {"/schema_version", "integer"},
    {"/kind", "string"},
    {"/program/name", "string"},
    {"/program/version", "string"},
    {"/program/cuda_runtime_built", "string|null"},
    {"/program/cuda_driver_found", "string|null"},
    {"/program/nvidia_driver_found", "string|null"},
    {"/program/devil", "string"},
    {"/options/input", "string"},
    {"/options/output", "string"},
    {"/options/repeat", "integer"},
    {"/options/warmup", "integer"},
    {"/options/device", "string"},
    {"/options/streams", "integer"},
    {"/options/cpu", "string"},
    {"/options/gpu", "string"},
    {"/options/report", "boolean"},
    {"/options/json", "string"},
    {"/options/sweep", "array|null"},
    {"/options/repeat_adapts", "boolean"},
    {"/device/standin", "boolean"},
    {"/device/index", "integer"},
    {"/device/name", "string"},
    {"/device/compute_capability_major", "integer"},
    {"/device/compute_capability_minor", "integer"},
    {"/device/memory_bytes", "integer"},
    {"/device/pci_bus_id", "string"},
    {"/device/peak_bandwidth_gb_s", "number"},
    {"/device/l2_cache_bytes", "integer"},
    {"/device/integrated", "boolean"},
    {"/device/async_engine_count", "integer"},
    {"/device/mig", "boolean"},
    {"/device/cuda_launch_blocking", "string|null"},
    {"/device/note", "string|null"},
    {"/link_and_clocks/before", "object|null"},
    {"/link_and_clocks/in_pass", "object|null"},
    {"/points/0/width", "integer"},
    {"/points/0/height", "integer"},
    {"/points/0/megapixels", "number"},
    {"/points/0/frame_bytes", "integer"},
    {"/points/0/repeat", "integer"},
    {"/points/0/results_match", "boolean"},
    {"/points/0/ratios", "array"},
    {"/points/0/series/cpu_reference/name", "string"},
    {"/points/0/series/cpu_reference/gpu", "boolean"},
    {"/points/0/series/cpu_reference/timed_line", "string|null"},
    {"/points/0/series/cpu_reference/completed", "boolean"},
    {"/points/0/series/cpu_reference/matched", "boolean"},
    {"/points/0/series/cpu_reference/seconds/count", "integer"},
    {"/points/0/series/cpu_reference/seconds/min", "number"},
    {"/points/0/series/cpu_reference/seconds/median", "number"},
    {"/points/0/series/cpu_reference/seconds/max", "number"},
    {"/points/0/series/cpu_reference/first_and_rest", "object|null"},
    {"/points/0/series/cpu_reference/repetitions", "array"},
    {"/points/0/series/cpu_reference/megapixels_per_s", "number|null"},
    {"/points/0/series/cpu_reference/threads", "integer|null"},
    {"/points/0/series/cpu_reference/build", "string|null"},
    {"/points/0/series/gpu_reference/seconds", "object|null"},
    {"/points/0/series/gpu_reference/warmup/repetitions", "integer"},
    {"/points/0/series/gpu_reference/warmup/seconds", "number"},
    {"/points/0/series/gpu_reference/warmup/warm", "boolean"},
    {"/points/0/series/gpu_reference/warmup/rule", "string|null"},
    {"/points/0/series/gpu_reference/warmup/sm_clock_mhz", "integer|null"},
    {"/points/0/series/gpu_reference/warmup/sm_clock_max_mhz", "integer|null"},
    {"/points/0/series/gpu_reference/host_memory_pinned", "boolean"},
    {"/points/0/series/gpu_reference/streams", "integer"},
    {"/points/0/series/gpu_reference/stripes", "integer"},
    {"/points/0/series/gpu_reference/upload_ms", "object|null"},
    {"/points/0/series/gpu_reference/kernel_ms", "object|null"},
    {"/points/0/series/gpu_reference/download_ms", "object|null"},
    {"/points/0/series/gpu_reference/upload_gb_s", "number|null"},
    {"/points/0/series/gpu_reference/download_gb_s", "number|null"},
    {"/points/0/series/gpu_reference/kernel_step_megapixels_per_s", "number|null"},
    {"/points/0/series/gpu_reference/batch_launches", "integer"},
    {"/points/0/series/gpu_reference/batch_kernel_ms", "number|null"},
    {"/points/0/series/gpu_reference/cold_kernel_ms", "object|null"},
    {"/points/0/series/gpu_reference/kernel_megapixels_per_s", "number|null"},
    {"/points/0/series/gpu_reference/kernel_gb_s", "number|null"},
    {"/points/0/series/gpu_reference/kernel_peak_share", "number|null"},
    {"/points/0/series/gpu_reference/kernel_peak_share_l2_warm", "boolean|null"},
    {"/skipped", "array"},
    {"/crossovers", "array"},
    {"/failed_point", "string|null"},
    {"/error", "string|null"},
    {"/exit_status", "integer"},
};

// The ratio of `cpu` over `gpu` over `over`, or null.
json ratio_of(const json& point, const char* cpu, const char* gpu, const char* over) {
    // Takes the first entry matching all three names and returns its "ratio"; with no match the
    // result is JSON null.
    for (const json& r : point["ratios"])
        if (r["cpu"] == cpu && r["gpu"] == gpu && r["over"] == over) return r["ratio"];
    return nullptr;
}

// Integers, signed or unsigned, count as "integer" and other numbers as "number"; other values use
// their JSON type name.
bool has_type(const json& value, const std::string& types) {
    const std::string actual = value.is_number_integer() ? "integer"
                               : value.is_number()       ? "number"
                                                         : value.type_name();
    // Bars around both sides make only whole names match. An integer also passes where "number" is
    // listed, since a whole value parses back as an integer.
    const std::string listed = "|" + types + "|";
    return listed.find("|" + actual + "|") != std::string::npos ||
           (actual == "integer" && listed.find("|number|") != std::string::npos);
}

// The ASSERT ends this helper at the first missing field; a wrong type is reported and the loop
// goes on.
void expect_documented_fields(const json& document) {
    for (const field& f : documented_fields) {
        const json::json_pointer pointer(f.pointer);
        ASSERT_TRUE(document.contains(pointer)) << f.pointer;
        EXPECT_TRUE(has_type(document.at(pointer), f.type))
            << f.pointer << " is " << document.at(pointer).type_name() << ", not " << f.type;
    }
}

TEST_F(json_fixture, HoldsEveryFieldAndRepetition) {
    const json document = written();
    expect_documented_fields(document);
    EXPECT_EQ(document["schema_version"], json_schema_version);
    EXPECT_EQ(document["kind"], "run");
    EXPECT_EQ(document["options"]["device"], "standin");
    EXPECT_EQ(document["options"]["repeat"], 3);
    EXPECT_EQ(document["options"]["input"], "in.bmp");
    EXPECT_TRUE(document["options"]["sweep"].is_null());
    EXPECT_TRUE(document["device"]["standin"].get<bool>());
    EXPECT_NE(document["device"]["note"].get<std::string>().find("CPU time"), std::string::npos);
    ASSERT_EQ(document["points"].size(), 1u);
    const json& point = document["points"][0];
    EXPECT_EQ(point["width"], 40);
    EXPECT_EQ(point["height"], 30);
    const json& cpu = point["series"]["cpu_reference"];
    const json& gpu = point["series"]["gpu_reference"];
    ASSERT_EQ(cpu["repetitions"].size(), 3u);
    ASSERT_EQ(gpu["repetitions"].size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(cpu["repetitions"][i]["seconds"], figures.points[0].series[0].seconds[i]);
        EXPECT_EQ(gpu["repetitions"][i]["seconds"], figures.points[0].series[1].seconds[i]);
    }
    // The event timer's floats read back as written, not widened to
    // 0.20999999344348907.
    EXPECT_EQ(gpu["repetitions"][0]["upload_ms"], 0.21);
    EXPECT_EQ(gpu["repetitions"][2]["download_ms"], 0.11);
    // Median of 0.21, 0.1 and 0.1.
    EXPECT_EQ(gpu["upload_ms"]["median"], 0.1);
    EXPECT_EQ(cpu["seconds"]["median"], 0.0025);
    // The first repetition as run, not the smallest.
    EXPECT_EQ(gpu["first_and_rest"]["first"], 0.001);
    EXPECT_TRUE(gpu["kernel_peak_share"].is_null());
    // The kernel alone, read back as written.
    EXPECT_EQ(gpu["batch_kernel_ms"], 0.03);
    EXPECT_EQ(gpu["batch_launches"], 20);
    // Mean of the two middle values of an even count: (0.04 + 0.05) / 2.
    EXPECT_EQ(gpu["cold_kernel_ms"]["median"], 0.045);
    // 40 * 30 = 1200 pixels, or 0.0012 megapixels, in 0.03 ms gives 40 megapixels a second.
    EXPECT_DOUBLE_EQ(gpu["kernel_megapixels_per_s"].get<double>(), 1200 / 1e6 / 0.03e-3);
    // CPU median over one batched kernel: 0.0025 s / 0.03e-3 s, about 83.
    EXPECT_DOUBLE_EQ(
        ratio_of(point, "cpu_reference", "gpu_reference", "kernel_batch").get<double>(),
        0.0025 / 0.03e-3);
    EXPECT_EQ(cpu["timed_line"], "CPU TIME");
    EXPECT_EQ(gpu["timed_line"], "CUDA time");
    // The reference series never sets threads or build.
    EXPECT_TRUE(cpu["threads"].is_null());
    EXPECT_TRUE(cpu["build"].is_null());
    EXPECT_FALSE(point["series"].contains("cpu_fast"));
    // CPU median over GPU median: 0.0025 / 0.0006, about 4.17.
    EXPECT_DOUBLE_EQ(ratio_of(point, "cpu_reference", "gpu_reference", "interval").get<double>(),
                     0.0025 / 0.0006);
    // Over the kernel step's median of 0.04 ms: 0.0025 / 0.04e-3 = 62.5.
    EXPECT_DOUBLE_EQ(
        ratio_of(point, "cpu_reference", "gpu_reference", "kernel_step").get<double>(),
        0.0025 / 0.04e-3);
    // A single point has nothing to cross over.
    EXPECT_TRUE(document["crossovers"].empty());
    EXPECT_EQ(document["exit_status"], 0);
}

// --cpu both: the fast filter's repetitions and its own ratio beside the
// reference's, each from its own series.
TEST_F(json_fixture, BothCpuFiltersSideBySide) {
    options.cpu = "both";
    series_figures fast = cpu_series("cpu_fast", "fast CPU", {0.0004, 0.0001, 0.0002});
    fast.threads = 2;
    fast.build = "x86-64-v3 (AVX2)";
    // Inserted at 1: series run reference, fast, GPU, and gpu() still finds the GPU series last.
    point().series.insert(point().series.begin() + 1, fast);
    const json document = written();
    expect_documented_fields(document);
    EXPECT_EQ(document["options"]["cpu"], "both");
    const json& point = document["points"][0];
    const json& series = point["series"]["cpu_fast"];
    EXPECT_EQ(series["threads"], 2);
    EXPECT_EQ(series["build"], "x86-64-v3 (AVX2)");
    EXPECT_TRUE(series["timed_line"].is_null());
    ASSERT_EQ(series["repetitions"].size(), 3u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(series["repetitions"][i]["seconds"], fast.seconds[i]);
    // Median of 0.0004, 0.0001 and 0.0002.
    EXPECT_EQ(series["seconds"]["median"], 0.0002);
    EXPECT_DOUBLE_EQ(ratio_of(point, "cpu_reference", "gpu_reference", "interval").get<double>(),
                     0.0025 / 0.0006);
    EXPECT_DOUBLE_EQ(ratio_of(point, "cpu_fast", "gpu_reference", "interval").get<double>(),
                     0.0002 / 0.0006);
    // 0.0012 megapixels in 0.0002 s is 6 megapixels a second.
    EXPECT_DOUBLE_EQ(series["megapixels_per_s"].get<double>(), 1200 / 1e6 / 0.0002);
    // The first repetition, even though it is the slowest.
    EXPECT_EQ(series["first_and_rest"]["first"], 0.0004);
    // The series keep the order they ran in (a parsed object sorts its keys).
    const std::string text = run_binary::read_file(options.json_path);
    // The raw text is searched because the parsed object orders "cpu_fast" before "cpu_reference".
    // The pattern expects a space after the colon, as indented output writes it.
    EXPECT_LT(text.find("\"cpu_reference\": {"), text.find("\"cpu_fast\": {"));
}

device_info test_gpu(int major, int minor, size_t memory_bytes, double peak_gb_s) {
    device_info device;
    device.standin = false;
    device.index = 1;
    device.name = "Test GPU";
    device.major = major;
    device.minor = minor;
    device.memory_bytes = memory_bytes;
    device.pci_bus_id = "0000:41:00.0";
    device.peak_bandwidth_gb_s = peak_gb_s;
    return device;
}

TEST_F(json_fixture, DeviceFiguresOnARealDevice) {
    // A peak bandwidth of 3350 GB/s lets the report work out the kernel's share of it.
    figures.device = test_gpu(9, 0, size_t{80} << 30, 3350.0);
    const json document = written();
    expect_documented_fields(document);
    EXPECT_EQ(document["device"]["name"], "Test GPU");
    EXPECT_EQ(document["device"]["memory_bytes"], size_t{80} << 30);
    EXPECT_TRUE(document["device"]["note"].is_null());
    EXPECT_TRUE(
        document["points"][0]["series"]["gpu_reference"]["kernel_peak_share"].is_number());
}

// NVML's two readings, each figure where NVML gave it and null where not;
// both frames in L2 mark the peak share as L2-warm.
TEST_F(json_fixture, LinkAndClocksOnARealDevice) {
    // 72 MiB of L2 holds both 4488-byte frames, so the peak share is marked L2-warm.
    figures.device = test_gpu(8, 9, size_t{24} << 30, 1008.0);
    figures.device.l2_cache_bytes = size_t{72} << 20;
    figures.device.copy_engines = 1;
    // Only the in-pass reading is given; "before" stays null, as does every figure left unset in
    // it.
    link_and_clocks after;
    after.pcie_generation = 3;
    after.pcie_generation_max = 4;
    after.sm_clock_mhz = 1800;
    after.performance_state = 2;
    after.clock_event_reasons = 0x4;  // power cap
    figures.link_in_pass = after;
    const json document = written();
    expect_documented_fields(document);
    EXPECT_EQ(document["device"]["async_engine_count"], 1);
    EXPECT_EQ(document["device"]["l2_cache_bytes"], size_t{72} << 20);
    EXPECT_TRUE(document["link_and_clocks"]["before"].is_null());
    const json& read = document["link_and_clocks"]["in_pass"];
    EXPECT_EQ(read["pcie_generation"], 3);
    EXPECT_EQ(read["pcie_generation_max"], 4);
    EXPECT_TRUE(read["pcie_width"].is_null());
    EXPECT_EQ(read["sm_clock_mhz"], 1800);
    EXPECT_TRUE(read["memory_clock_mhz"].is_null());
    EXPECT_EQ(read["performance_state"], 2);
    EXPECT_EQ(read["clock_event_reasons"], 4);
    // With reason bits 0x4 the report marks the clocks as throttled.
    EXPECT_EQ(read["clocks_throttled"], true);
    const json::json_pointer share("/points/0/series/gpu_reference/kernel_peak_share");
    const json::json_pointer l2_warm("/points/0/series/gpu_reference/kernel_peak_share_l2_warm");
    EXPECT_EQ(document.at(l2_warm), true);

    // With MIG set, both the peak share and its L2 flag become null; the second write replaces the
    // first file.
    figures.device.mig = true;
    const json mig = written();
    EXPECT_TRUE(mig.at(share).is_null());
    EXPECT_TRUE(mig.at(l2_warm).is_null());
}

// The GPU pass failed after one repetition: the CPU series keeps its three,
// the GPU series its one and says it did not complete; no ratio is built
// from nothing.
TEST_F(json_fixture, FailedGpuPassLeavesNulls) {
    // Truncates seconds and steps together, so the one repetition keeps its step times.
    gpu().seconds.resize(1);
    gpu().steps.resize(1);
    gpu().completed = false;
    // A pass that failed never reached the kernel alone.
    gpu().batch_launches = 0;
    gpu().cold_kernel_ms.clear();
    figures.exit_status = 2;
    const json document = written();
    expect_documented_fields(document);
    const json& point = document["points"][0];
    const json& series = point["series"]["gpu_reference"];
    EXPECT_EQ(point["series"]["cpu_reference"]["repetitions"].size(), 3u);
    ASSERT_EQ(series["repetitions"].size(), 1u);
    EXPECT_TRUE(series["repetitions"][0]["kernel_ms"].is_number());
    EXPECT_EQ(series["completed"], false);
    EXPECT_EQ(series["seconds"]["count"], 1);
    // A single repetition has no rest to set beside the first.
    EXPECT_TRUE(series["first_and_rest"].is_null());
    // No batch launches leave no batch kernel figure.
    EXPECT_TRUE(series["batch_kernel_ms"].is_null());
    EXPECT_EQ(document["exit_status"], 2);

    // With no repetitions at all, the summaries become null and no ratio is built.
    gpu().seconds.clear();
    gpu().steps.clear();
    const json none = written();
    expect_documented_fields(none);
    const json& none_point = none["points"][0];
    EXPECT_TRUE(none_point["series"]["gpu_reference"]["seconds"].is_null());
    EXPECT_TRUE(none_point["series"]["gpu_reference"]["kernel_ms"].is_null());
    EXPECT_TRUE(none_point["ratios"].empty());
}

// A run that failed before it measured anything has no point, and says why.
TEST_F(json_fixture, RunThatNeverMeasuredHasNoPoint) {
    // No point, yet the schema version and exit status are still written.
    figures.points.clear();
    figures.exit_status = 1;
    const json document = written();
    EXPECT_TRUE(document["points"].empty());
    EXPECT_EQ(document["exit_status"], 1);
    EXPECT_EQ(document["schema_version"], json_schema_version);
}

// A sweep writes the same shape: its sizes, one point each, and crossovers.
TEST_F(json_fixture, SweepSharesThePointAndSeriesShape) {
    options.sweep = true;
    options.sweep_sizes = {{40, 30}, {80, 60}};
    figures.sweep = true;
    figures.repeat_adapts = true;
    // Copies the first point to 80x60 and scales CPU times by 4 and GPU times by 1.5, so the
    // CPU-to-GPU ratios differ between the points; the test asks only for at least one crossover
    // naming the reference pair.
    figures.points.push_back(figures.points.front());
    figures.points.back().size = {80, 60};
    for (series_figures& series : figures.points.back().series) {
        for (double& seconds : series.seconds) seconds *= series.gpu ? 1.5 : 4.0;
    }
    const json document = written();
    expect_documented_fields(document);
    EXPECT_EQ(document["kind"], "sweep");
    // The sweep sizes are written as "WxH" strings.
    EXPECT_EQ(document["options"]["sweep"], json::array({"40x30", "80x60"}));
    EXPECT_EQ(document["options"]["repeat_adapts"], true);
    ASSERT_EQ(document["points"].size(), 2u);
    EXPECT_EQ(document["points"][1]["series"]["gpu_reference"]["repetitions"].size(), 3u);
    ASSERT_FALSE(document["crossovers"].empty());
    EXPECT_EQ(document["crossovers"][0]["gpu"], "gpu_reference");
    EXPECT_EQ(document["crossovers"][0]["cpu"], "cpu_reference");
}

// A path that is not UTF-8 is still a readable document.
TEST_F(json_fixture, PathsThatAreNotUtf8) {
    // 0xff is not valid UTF-8; it is written as U+FFFD, whose UTF-8 bytes are EF BF BD.
    options.input = "in\xff.bmp";
    const json document = written();
    EXPECT_EQ(document["options"]["input"], "in\xef\xbf\xbd.bmp");
}

struct unwritable_case {
    const char* name;
    // The folder or file the write is aimed at; make_directory says a directory is created there
    // first.
    const char* path;  // inside the work folder
    bool make_directory;
};

// gtest prints a parameter through PrintTo, so a failure names the case rather than dumping its
// bytes.
void PrintTo(const unwritable_case& c, std::ostream* os) { *os << c.name; }

class UnwritableJson : public ::testing::TestWithParam<unwritable_case> {};

// The write aims at a folder that does not exist, or at a path already taken by a directory.
TEST_P(UnwritableJson, IsReportedAndLeavesNoFile) {
    work_folder folder;
    const std::string path = (folder.path / GetParam().path).string();
    if (GetParam().make_directory) run_binary::fs::create_directory(path);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(write_json_report(path, run_options{}, run_figures{}));
    const std::string err = ::testing::internal::GetCapturedStderr();
    // rfind from position 0 returns 0 only when the message starts with the program's prefix and
    // the path.
    EXPECT_EQ(err.rfind("laplace_bench: " + path + ": ", 0), 0u) << err;
    // Exactly one line: the only newline is the last character.
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
    // Only the directory the case made may remain: the failed write leaves no file behind.
    EXPECT_EQ(folder.entries().size(), GetParam().make_directory ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Paths, UnwritableJson,
                         ::testing::Values(unwritable_case{"missing_folder", "no/run.json", false},
                                           unwritable_case{"a_directory", "run.json", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
