// What --report and --json say of the devices: an integrated GPU's report
// leads with the kernel figure and says the copies stay within one memory;
// a run on several devices gives each its block and its own rows and keys.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "report/json_report.h"
#include "report/sweep_crossovers.h"
#include "report/timing_report.h"

namespace {

series_figures series_of(const char* key, const char* line, std::vector<double> seconds,
                         std::vector<gpu_step_ms> steps = {}, float batch_kernel_ms = 0.0f) {
    series_figures series;
    series.batch_launches = batch_kernel_ms > 0.0f ? 20 : 0;
    series.batch_kernel_ms = batch_kernel_ms;
    series.key = key;
    series.name = key;
    series.gpu = std::string(key).rfind("gpu_", 0) == 0;
    series.timed_line = line;
    series.seconds = std::move(seconds);
    series.steps = std::move(steps);
    return series;
}

// 1920x1080, three repetitions on "Test GPU": the CPU reference, the
// reference kernel (0.1 ms kernel step, 0.09 ms alone) and the mapped pass
// (1.8 ms alone).
struct device_run {
    run_options options;
    run_figures figures;
    device_run() {
        options.repeat = 3;
        figures.device.standin = false;
        figures.device.index = 0;
        figures.device.name = "Test GPU";
        figures.device.major = 8;
        figures.device.minor = 7;
        figures.device.pci_bus_id = "0000:00:00.0";
        point_figures point;
        point.size = {1920, 1080};
        point.frame_bytes = size_t{1924} * 1084 * 3;
        point.repeat = 3;
        point.series.push_back(series_of("cpu_reference", "CPU TIME", {0.14, 0.13, 0.135}));
        point.series.push_back(
            series_of("gpu_reference", "CUDA time", {0.04, 0.035, 0.036},
                      {{2.5f, 0.2f, 2.4f}, {2.0f, 0.1f, 2.0f}, {1.9f, 0.1f, 2.1f}}, 0.09f));
        point.series.push_back(series_of("gpu_mapped", "", {0.0021, 0.002, 0.0022}, {}, 1.8f));
        figures.points.push_back(point);
    }
};

// A second device, B at cuda:1, whose reference pass ran too.
void with_second_device(device_run* run) {
    device_figures more;
    more.tag = "cuda:1";
    more.device = run->figures.device;
    more.device.index = 1;
    more.device.name = "B";
    more.device.pci_bus_id = "0000:65:00.0";
    run->figures.more_devices.push_back(more);
    series_figures series = series_of("gpu_reference", "", {0.05, 0.05, 0.05});
    series.device_tag = "cuda:1";
    run->figures.points[0].series.push_back(series);
    run->options.device = device_choice::cuda;
    run->options.device_target.how = device_pick::by::every;
    run->options.device_target.text = "cuda:all";
}

const char* const lead_lines[] = {
    "  kernel, in memory    0.090 ms per launch, 23040 Mpixel/s: the kernel alone, 20 launches "
    "back to back, on CUDA time's frames in device memory\n",
    "  mapped, no copies    1.800 ms per launch, 1152 Mpixel/s: the kernel alone, 20 launches "
    "back to back, on the host frames in place\n",
    "  copies               within one memory: the integrated GPU shares the host's",
};

struct report_case {
    const char* name;
    void (*change)(device_run*);
    bool lead;
    std::vector<std::string> shown;
};

const report_case report_cases[] = {
    {"discrete", [](device_run*) {}, false, {"  CUDA time (mapped)   0.0020 s"}},
    {"integrated", [](device_run* run) { run->figures.device.integrated = true; }, true, {}},
    // The host stand-in of a simulated integrated GPU shows what it does.
    {"integrated_standin",
     [](device_run* run) {
         run->figures.device = device_info{};
         run->figures.device.integrated = true;
     },
     true,
     {"host stand-in: its GPU figures are CPU time"}},
    {"two_devices",
     with_second_device,
     false,
     {"  device cuda:1        B (compute capability 8.7, 0.0 GiB, PCI 0000:65:00.0)\n",
      "  CUDA time (reference) on cuda:1 0.0500 s"}},
};

class DeviceReport : public ::testing::TestWithParam<report_case> {};

TEST_P(DeviceReport, LeadsAndBlocks) {
    const report_case& c = GetParam();
    device_run run;
    c.change(&run);
    const std::string text = timing_report_text(run.options, run.figures);
    for (const char* line : lead_lines) {
        const size_t at = text.find(line);
        EXPECT_EQ(at != std::string::npos, c.lead) << line << "\n" << text;
        // It leads: before the image and the device.
        if (c.lead) {
            EXPECT_LT(at, text.find("  image ")) << text;
        }
    }
    for (const std::string& line : c.shown)
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

INSTANTIATE_TEST_SUITE_P(Runs, DeviceReport, ::testing::ValuesIn(report_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Without the kernel alone (a failed pass), the integrated lead still says
// where the copies go, and gives no figure it has not got.
TEST(DeviceReport, IntegratedWithoutAKernelStep) {
    device_run run;
    run.figures.device.integrated = true;
    for (const size_t failed : {1, 2}) {
        run.figures.points[0].series[failed].batch_launches = 0;
        run.figures.points[0].series[failed].cold_kernel_ms.clear();
    }
    const std::string text = timing_report_text(run.options, run.figures);
    EXPECT_EQ(text.find("kernel, in memory"), std::string::npos) << text;
    EXPECT_EQ(text.find("mapped, no copies"), std::string::npos) << text;
    EXPECT_NE(text.find(lead_lines[2]), std::string::npos) << text;
}

TEST(DeviceJson, EachDeviceHasItsBlockAndItsKeys) {
    device_run run;
    with_second_device(&run);
    const nlohmann::json document =
        nlohmann::json::parse(json_report_text(run.options, run.figures));
    EXPECT_EQ(document["options"]["device"], "cuda:all");
    EXPECT_EQ(document["device"]["name"], "Test GPU");
    ASSERT_EQ(document["more_devices"].size(), 1u);
    const nlohmann::json& more = document["more_devices"][0];
    EXPECT_EQ(more["tag"], "cuda:1");
    EXPECT_EQ(more["device"]["name"], "B");
    EXPECT_EQ(more["device"]["index"], 1);
    EXPECT_EQ(more["device"]["pci_bus_id"], "0000:65:00.0");
    EXPECT_TRUE(more["link_and_clocks"]["before"].is_null());
    EXPECT_TRUE(more["link_and_clocks"]["in_pass"].is_null());
    const nlohmann::json& series = document["points"][0]["series"];
    EXPECT_TRUE(series.contains("gpu_reference"));
    EXPECT_TRUE(series.contains("gpu_mapped"));
    ASSERT_TRUE(series.contains("gpu_reference@cuda:1"));
    EXPECT_EQ(series["gpu_reference@cuda:1"]["seconds"]["median"], 0.05);
}

// A sweep on an integrated GPU runs the mapped row: its interval is the
// kernel and its wait, with no kernel step to give a column of its own.
TEST(SweepColumns, TheMappedRowHasNoKernelOnlyColumn) {
    device_run run;
    std::vector<std::string> keys;
    for (const sweep_column& column : sweep_columns(run.figures)) keys.push_back(column.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"cpu_reference", "gpu_reference",
                                              "gpu_reference_kernel", "gpu_mapped"}));
}

TEST(DeviceJson, OneDeviceHasNoMore) {
    device_run run;
    const nlohmann::json document =
        nlohmann::json::parse(json_report_text(run.options, run.figures));
    EXPECT_EQ(document["more_devices"], nlohmann::json::array());
    EXPECT_EQ(document["options"]["device"], "auto");
}

}  // namespace
