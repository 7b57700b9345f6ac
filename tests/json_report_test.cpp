// The JSON report read back: every documented field with its type, every
// repetition, nulls where the GPU pass has no figure, and a failed write that
// leaves nothing behind.
#include "report/json_report.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "run_binary.h"

namespace {

using nlohmann::json;
using run_binary::work_folder;

struct json_fixture : public ::testing::Test {
    run_options options;
    run_figures figures;
    work_folder folder;
    json_fixture() {
        options.input = "in.bmp";
        options.output = "out.bmp";
        options.repeat = 3;
        options.device = device_choice::standin;
        options.json_path = (folder.path / "run.json").string();
        figures.width = 40;
        figures.height = 30;
        figures.frame_bytes = size_t{44} * 34 * 3;
        figures.cpu_seconds = {0.003, 0.002, 0.0025};
        figures.gpu_seconds = {0.001, 0.0005, 0.0006};
        figures.gpu_steps = {{0.21f, 0.05f, 0.2f}, {0.1f, 0.04f, 0.1f}, {0.1f, 0.04f, 0.11f}};
    }
    json written() {
        EXPECT_TRUE(write_json_report(options.json_path, options, figures));
        return json::parse(run_binary::read_file(options.json_path));
    }
};

// Each documented field and the JSON type it always has; "number|null" ones
// are null when the run has no such figure.
struct field {
    const char* pointer;
    const char* type;
};

const field documented_fields[] = {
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
    {"/options/report", "boolean"},
    {"/options/json", "string"},
    {"/image/path", "string"},
    {"/image/width", "integer"},
    {"/image/height", "integer"},
    {"/image/pixels", "integer"},
    {"/image/frame_bytes", "integer"},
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
    {"/link_and_clocks/after", "object|null"},
    {"/host_memory_pinned", "boolean"},
    {"/gpu_streams", "integer"},
    {"/gpu_stripes", "integer"},
    {"/fast_cpu_threads", "integer|null"},
    {"/fast_cpu_build", "string|null"},
    {"/repetitions", "array"},
    {"/summary/cpu_seconds/count", "integer"},
    {"/summary/cpu_seconds/min", "number"},
    {"/summary/cpu_seconds/median", "number"},
    {"/summary/cpu_seconds/max", "number"},
    {"/summary/fast_cpu_seconds", "object|null"},
    {"/summary/gpu_seconds", "object|null"},
    {"/summary/upload_ms", "object|null"},
    {"/summary/kernel_ms", "object|null"},
    {"/summary/download_ms", "object|null"},
    {"/summary/cpu_megapixels_per_s", "number|null"},
    {"/summary/fast_cpu_megapixels_per_s", "number|null"},
    {"/summary/upload_gb_s", "number|null"},
    {"/summary/download_gb_s", "number|null"},
    {"/summary/kernel_megapixels_per_s", "number|null"},
    {"/summary/kernel_gb_s", "number|null"},
    {"/summary/kernel_peak_share", "number|null"},
    {"/summary/kernel_peak_share_l2_warm", "boolean|null"},
    {"/summary/cpu_first_and_rest", "object|null"},
    {"/summary/fast_cpu_first_and_rest", "object|null"},
    {"/summary/gpu_first_and_rest", "object|null"},
    {"/summary/cpu_gpu_ratio", "number|null"},
    {"/summary/fast_cpu_gpu_ratio", "number|null"},
    {"/error", "string|null"},
    {"/exit_status", "integer"},
};

bool has_type(const json& value, const std::string& types) {
    const std::string actual = value.is_number_integer() ? "integer"
                               : value.is_number()       ? "number"
                                                         : value.type_name();
    const std::string listed = "|" + types + "|";
    return listed.find("|" + actual + "|") != std::string::npos ||
           (actual == "integer" && listed.find("|number|") != std::string::npos);
}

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
    EXPECT_EQ(document["options"]["device"], "standin");
    EXPECT_EQ(document["options"]["repeat"], 3);
    EXPECT_EQ(document["image"]["path"], "in.bmp");
    EXPECT_EQ(document["image"]["pixels"], 1200);
    EXPECT_TRUE(document["device"]["standin"].get<bool>());
    EXPECT_NE(document["device"]["note"].get<std::string>().find("CPU time"), std::string::npos);
    const json& repetitions = document["repetitions"];
    ASSERT_EQ(repetitions.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(repetitions[i]["cpu_seconds"], figures.cpu_seconds[i]);
        EXPECT_EQ(repetitions[i]["gpu_seconds"], figures.gpu_seconds[i]);
    }
    // The event timer's floats read back as written, not widened to
    // 0.20999999344348907.
    EXPECT_EQ(repetitions[0]["upload_ms"], 0.21);
    EXPECT_EQ(repetitions[2]["download_ms"], 0.11);
    EXPECT_EQ(document["summary"]["upload_ms"]["median"], 0.1);
    EXPECT_EQ(document["summary"]["cpu_seconds"]["median"], 0.0025);
    EXPECT_EQ(document["summary"]["gpu_first_and_rest"]["first"], 0.001);
    EXPECT_TRUE(document["summary"]["kernel_peak_share"].is_null());
    EXPECT_EQ(document["options"]["cpu"], "reference");
    EXPECT_TRUE(document["fast_cpu_threads"].is_null());
    EXPECT_TRUE(document["fast_cpu_build"].is_null());
    EXPECT_TRUE(document["summary"]["fast_cpu_seconds"].is_null());
    EXPECT_TRUE(document["summary"]["fast_cpu_gpu_ratio"].is_null());
    EXPECT_EQ(document["exit_status"], 0);
}

// --cpu both: the fast filter's repetitions and its own ratio beside the
// reference's, each from its own series.
TEST_F(json_fixture, BothCpuFiltersSideBySide) {
    options.cpu = cpu_choice::both;
    figures.fast_cpu_seconds = {0.0004, 0.0001, 0.0002};
    figures.fast_cpu_threads = 2;
    figures.fast_cpu_build = "x86-64-v3 (AVX2)";
    const json document = written();
    expect_documented_fields(document);
    EXPECT_EQ(document["options"]["cpu"], "both");
    EXPECT_EQ(document["fast_cpu_threads"], 2);
    EXPECT_EQ(document["fast_cpu_build"], "x86-64-v3 (AVX2)");
    const json& repetitions = document["repetitions"];
    ASSERT_EQ(repetitions.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(repetitions[i]["cpu_seconds"], figures.cpu_seconds[i]);
        EXPECT_EQ(repetitions[i]["fast_cpu_seconds"], figures.fast_cpu_seconds[i]);
    }
    const json& summary = document["summary"];
    EXPECT_EQ(summary["fast_cpu_seconds"]["median"], 0.0002);
    EXPECT_DOUBLE_EQ(summary["cpu_gpu_ratio"].get<double>(), 0.0025 / 0.0006);
    EXPECT_DOUBLE_EQ(summary["fast_cpu_gpu_ratio"].get<double>(), 0.0002 / 0.0006);
    EXPECT_DOUBLE_EQ(summary["fast_cpu_megapixels_per_s"].get<double>(), 1200 / 1e6 / 0.0002);
    EXPECT_EQ(summary["fast_cpu_first_and_rest"]["first"], 0.0004);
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
    figures.device = test_gpu(9, 0, size_t{80} << 30, 3350.0);
    const json document = written();
    expect_documented_fields(document);
    EXPECT_EQ(document["device"]["name"], "Test GPU");
    EXPECT_EQ(document["device"]["memory_bytes"], size_t{80} << 30);
    EXPECT_TRUE(document["device"]["note"].is_null());
    EXPECT_TRUE(document["summary"]["kernel_peak_share"].is_number());
}

// NVML's two readings, each figure where NVML gave it and null where not;
// both frames in L2 mark the peak share as L2-warm.
TEST_F(json_fixture, LinkAndClocksOnARealDevice) {
    figures.device = test_gpu(8, 9, size_t{24} << 30, 1008.0);
    figures.device.l2_cache_bytes = size_t{72} << 20;
    figures.device.copy_engines = 1;
    link_and_clocks after;
    after.pcie_generation = 3;
    after.pcie_generation_max = 4;
    after.sm_clock_mhz = 1800;
    after.performance_state = 2;
    after.clock_event_reasons = 0x4;  // power cap
    figures.link_after = after;
    const json document = written();
    expect_documented_fields(document);
    EXPECT_EQ(document["device"]["async_engine_count"], 1);
    EXPECT_EQ(document["device"]["l2_cache_bytes"], size_t{72} << 20);
    EXPECT_TRUE(document["link_and_clocks"]["before"].is_null());
    const json& read = document["link_and_clocks"]["after"];
    EXPECT_EQ(read["pcie_generation"], 3);
    EXPECT_EQ(read["pcie_generation_max"], 4);
    EXPECT_TRUE(read["pcie_width"].is_null());
    EXPECT_EQ(read["sm_clock_mhz"], 1800);
    EXPECT_TRUE(read["memory_clock_mhz"].is_null());
    EXPECT_EQ(read["performance_state"], 2);
    EXPECT_EQ(read["clock_event_reasons"], 4);
    EXPECT_EQ(read["clocks_throttled"], true);
    EXPECT_EQ(document["summary"]["kernel_peak_share_l2_warm"], true);

    figures.device.mig = true;
    const json mig = written();
    EXPECT_TRUE(mig["summary"]["kernel_peak_share"].is_null());
    EXPECT_TRUE(mig["summary"]["kernel_peak_share_l2_warm"].is_null());
}

// The GPU pass failed after one repetition: three entries all the same, the
// later ones with null GPU figures, and no ratio built from nothing.
TEST_F(json_fixture, FailedGpuPassLeavesNulls) {
    figures.gpu_seconds.resize(1);
    figures.gpu_steps.resize(1);
    figures.exit_status = 2;
    const json document = written();
    expect_documented_fields(document);
    const json& repetitions = document["repetitions"];
    ASSERT_EQ(repetitions.size(), 3u);
    EXPECT_TRUE(repetitions[0]["kernel_ms"].is_number());
    for (size_t i = 1; i < 3; ++i) {
        EXPECT_TRUE(repetitions[i]["cpu_seconds"].is_number());
        for (const char* name : {"gpu_seconds", "upload_ms", "kernel_ms", "download_ms"}) {
            EXPECT_TRUE(repetitions[i][name].is_null()) << i << " " << name;
        }
    }
    EXPECT_EQ(document["summary"]["gpu_seconds"]["count"], 1);
    EXPECT_TRUE(document["summary"]["gpu_first_and_rest"].is_null());
    EXPECT_EQ(document["exit_status"], 2);

    figures.gpu_seconds.clear();
    figures.gpu_steps.clear();
    const json none = written();
    expect_documented_fields(none);
    EXPECT_TRUE(none["summary"]["gpu_seconds"].is_null());
    EXPECT_TRUE(none["summary"]["cpu_gpu_ratio"].is_null());
}

// A path that is not UTF-8 is still a readable document.
TEST_F(json_fixture, PathsThatAreNotUtf8) {
    options.input = "in\xff.bmp";
    const json document = written();
    EXPECT_EQ(document["image"]["path"], "in\xef\xbf\xbd.bmp");
}

struct unwritable_case {
    const char* name;
    const char* path;  // inside the work folder
    bool make_directory;
};

void PrintTo(const unwritable_case& c, std::ostream* os) { *os << c.name; }

class UnwritableJson : public ::testing::TestWithParam<unwritable_case> {};

TEST_P(UnwritableJson, IsReportedAndLeavesNoFile) {
    work_folder folder;
    const std::string path = (folder.path / GetParam().path).string();
    if (GetParam().make_directory) run_binary::fs::create_directory(path);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(write_json_report(path, run_options{}, run_figures{}));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("laplace_bench: " + path + ": ", 0), 0u) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
    EXPECT_EQ(folder.entries().size(), GetParam().make_directory ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Paths, UnwritableJson,
                         ::testing::Values(unwritable_case{"missing_folder", "no/run.json", false},
                                           unwritable_case{"a_directory", "run.json", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
