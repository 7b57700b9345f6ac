// The statistics behind the timing lines, and the --report table: the lines
// that matter for each kind of run, and no division by a missing time.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "report/run_summary.h"
#include "report/statistics.h"
#include "report/timing_lines.h"
#include "report/timing_report.h"

namespace {

struct statistics_case {
    const char* name;
    std::vector<double> values;
    sample_summary expected;
};

void PrintTo(const statistics_case& c, std::ostream* os) { *os << c.name; }

class Statistics : public ::testing::TestWithParam<statistics_case> {};

TEST_P(Statistics, MinMedianMax) {
    const sample_summary s = summarize(GetParam().values);
    EXPECT_EQ(s.count, GetParam().expected.count);
    EXPECT_DOUBLE_EQ(s.min, GetParam().expected.min);
    EXPECT_DOUBLE_EQ(s.median, GetParam().expected.median);
    EXPECT_DOUBLE_EQ(s.max, GetParam().expected.max);
    EXPECT_DOUBLE_EQ(median_of(GetParam().values), GetParam().expected.median);
}

INSTANTIATE_TEST_SUITE_P(
    Samples, Statistics,
    ::testing::Values(
        statistics_case{"none", {}, {0, 0.0, 0.0, 0.0}},
        statistics_case{"one", {0.25}, {1, 0.25, 0.25, 0.25}},
        statistics_case{"odd_unsorted", {3.0, 1.0, 9.0, 2.0, 5.0}, {5, 1.0, 3.0, 9.0}},
        statistics_case{"even_takes_the_middle_mean", {4.0, 1.0, 2.0, 8.0}, {4, 1.0, 3.0, 8.0}},
        statistics_case{"outlier_leaves_median", {0.1, 0.1, 7.0}, {3, 0.1, 0.1, 7.0}}),
    [](const auto& info) { return std::string(info.param.name); });

// The stdout lines keep four decimals; a figure they print with fewer than
// three significant digits gets both in milliseconds on stderr.
struct milliseconds_case {
    const char* name;
    std::vector<double> cpu_seconds;
    std::vector<double> gpu_seconds;
    const char* expected;
};

void PrintTo(const milliseconds_case& c, std::ostream* os) { *os << c.name; }

class MillisecondsNotice : public ::testing::TestWithParam<milliseconds_case> {};

TEST_P(MillisecondsNotice, OnlyWhenALineIsShortOfDigits) {
    EXPECT_EQ(milliseconds_notice(GetParam().cpu_seconds, GetParam().gpu_seconds),
              GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Figures, MillisecondsNotice,
    ::testing::Values(
        milliseconds_case{"standin_1080p", {0.1351}, {0.0385}, ""},
        milliseconds_case{"ten_ms_prints_three_digits", {0.2}, {0.0100}, ""},
        milliseconds_case{"gpu_on_pcie4",
                          {0.1351},
                          {0.000512},
                          "in milliseconds: CPU TIME 135 ms, CUDA time 0.512 ms; --report "
                          "breaks the CUDA time down"},
        milliseconds_case{"just_under_ten_ms",
                          {0.2},
                          {0.0099},
                          "in milliseconds: CPU TIME 200 ms, CUDA time 9.90 ms; --report breaks "
                          "the CUDA time down"},
        milliseconds_case{"fast_cpu_filter",
                          {0.00058},
                          {0.0385},
                          "in milliseconds: CPU TIME 0.580 ms, CUDA time 38.5 ms; --report "
                          "breaks the CUDA time down"},
        milliseconds_case{"median_of_repetitions",
                          {0.3, 0.0012, 0.0014},
                          {0.0005, 0.0006, 0.0090},
                          "in milliseconds: CPU TIME 1.40 ms, CUDA time 0.600 ms; --report "
                          "breaks the CUDA time down"},
        milliseconds_case{"no_gpu_figure", {0.0001}, {}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A 1920x1080 run of three repetitions on the stand-in; each case below
// changes what it is about.
struct report_fixture {
    run_options options;
    run_figures figures;
    report_fixture() {
        options.repeat = 3;
        figures.width = 1920;
        figures.height = 1080;
        figures.frame_bytes = size_t{1924} * 1084 * 3;
        figures.cpu_seconds = {0.1400, 0.1300, 0.1350};
        figures.gpu_seconds = {0.0400, 0.0350, 0.0360};
        // Upload of 6,256,848 bytes in 2 ms is 3.13 GB/s; the kernel's 2,073,600
        // pixels in 0.1 ms are 20736 Mpixel/s and 124.4 GB/s at 6 bytes each.
        figures.gpu_steps = {{2.5f, 0.2f, 2.4f}, {2.0f, 0.1f, 2.0f}, {1.9f, 0.1f, 2.1f}};
    }
};

struct report_case {
    const char* name;
    void (*change)(report_fixture*);
    std::vector<std::string> shown;
    std::vector<std::string> absent;
};

void PrintTo(const report_case& c, std::ostream* os) { *os << c.name; }

class TimingReport : public ::testing::TestWithParam<report_case> {};

TEST_P(TimingReport, ShowsWhatTheRunHas) {
    report_fixture run;
    GetParam().change(&run);
    const std::string text = timing_report_text(run.options, run.figures);
    for (const std::string& line : GetParam().shown) {
        EXPECT_NE(text.find(line), std::string::npos) << "missing: " << line << "\n" << text;
    }
    for (const std::string& line : GetParam().absent) {
        EXPECT_EQ(text.find(line), std::string::npos) << "unexpected: " << line << "\n" << text;
    }
    for (const char* broken : {"nan", "inf"}) {
        EXPECT_EQ(text.find(broken), std::string::npos) << text;
    }
}

void as_is(report_fixture*) {}

void on_a_device(report_fixture* run) {
    device_info& device = run->figures.device;
    device.standin = false;
    device.index = 0;
    device.name = "Test GPU";
    device.major = 8;
    device.minor = 6;
    device.memory_bytes = size_t{24} << 30;
    device.pci_bus_id = "0000:01:00.0";
    device.peak_bandwidth_gb_s = 900.0;
}

link_and_clocks full_speed() {
    link_and_clocks reading;
    reading.pcie_generation = 4;
    reading.pcie_generation_max = 4;
    reading.pcie_width = 16;
    reading.pcie_width_max = 16;
    reading.sm_clock_mhz = 2520;
    reading.sm_clock_max_mhz = 2520;
    reading.memory_clock_mhz = 10501;
    reading.memory_clock_max_mhz = 10501;
    reading.performance_state = 0;
    reading.clock_event_reasons = 0;
    return reading;
}

// A device NVML could read: idle before the pass, its link stepped down to
// Gen1 as idle links do, and at full speed after it; a 72 MiB L2.
void with_nvml(report_fixture* run) {
    on_a_device(run);
    device_info& device = run->figures.device;
    device.driver_release = "580.65.06";
    device.driver_cuda_version = 13000;
    device.copy_engines = 2;
    device.l2_cache_bytes = size_t{72} << 20;
    link_and_clocks idle = full_speed();
    idle.pcie_generation = 1;
    idle.sm_clock_mhz = 210;
    idle.performance_state = 8;
    idle.clock_event_reasons = 0x1;  // idle
    run->figures.link_before = idle;
    run->figures.link_after = full_speed();
}

INSTANTIATE_TEST_SUITE_P(
    Devices, TimingReport,
    ::testing::Values(
        report_case{
            "facts_nvml_read",
            with_nvml,
            {"  driver               580.65.06, supports CUDA 13.0\n",
             "  copy engines         2: an upload and a download can overlap\n",
             "  L2 cache             72.0 MiB\n",
             "  PCIe link            before Gen1 x16, after Gen4 x16, max Gen4 x16\n",
             "  clocks before        SM 210/2520 MHz, memory 10501/10501 MHz, P8, held by: "
             "idle\n",
             "  clocks after         SM 2520/2520 MHz, memory 10501/10501 MHz, P0, held by: "
             "none\n",
             "the kernel used 13.8% of it (124.4 GB/s, 6 bytes per pixel), L2-warm, not "
             "DRAM: both frames fit in the L2\n"},
            {"warning", "unknown", "integrated"}},
        report_case{"link_below_max_after_the_pass",
                    [](report_fixture* run) {
                        with_nvml(run);
                        run->figures.link_after->pcie_generation = 3;
                        run->figures.link_after->pcie_width = 4;
                    },
                    {"  warning              the PCIe link ran at Gen3 x4, below its maximum Gen4 "
                     "x16: the copies were slower than this GPU's\n"},
                    {"held down"}},
        report_case{"clocks_throttled",
                    [](report_fixture* run) {
                        with_nvml(run);
                        run->figures.link_after->clock_event_reasons = 0x4 | 0x40;
                    },
                    {"held by: power cap, thermal (hardware)\n",
                     "  warning              the clocks were held down"},
                    {"below its maximum"}},
        report_case{"one_copy_engine",
                    [](report_fixture* run) {
                        with_nvml(run);
                        run->figures.device.copy_engines = 1;
                    },
                    {"  copy engines         1: uploads and downloads cannot overlap\n"},
                    {}},
        report_case{"l2_smaller_than_both_frames",
                    [](report_fixture* run) {
                        with_nvml(run);
                        run->figures.device.l2_cache_bytes = size_t{4} << 20;
                    },
                    {"the kernel used 13.8% of it (124.4 GB/s, 6 bytes per pixel)\n"},
                    {"L2-warm"}},
        report_case{"mig_instance",
                    [](report_fixture* run) {
                        with_nvml(run);
                        run->figures.device.mig = true;
                    },
                    {"  peak bandwidth       900.0 GB/s, the whole GPU's: no share for a MIG "
                     "instance, which has a slice\n"},
                    {"the kernel used", "L2-warm"}},
        report_case{"integrated_gpu",
                    [](report_fixture* run) {
                        with_nvml(run);
                        run->figures.device.integrated = true;
                        run->figures.link_after->pcie_generation = 1;
                    },
                    {"  integrated GPU       shares the host's memory: no PCIe link, the copy "
                     "figures are memory copies\n",
                     "  clocks after         SM 2520"},
                    {"  PCIe link  ", "warning", "unknown"}},
        report_case{
            "without_nvml",
            on_a_device,
            {"  link and clocks      unknown: NVML (libnvidia-ml.so.1) could not be read\n"},
            {"driver", "PCIe link", "clocks before", "copy engines", "L2"}},
        report_case{"launch_blocking",
                    [](report_fixture* run) {
                        with_nvml(run);
                        run->figures.device.launch_blocking = "1";
                    },
                    {"  warning              CUDA_LAUNCH_BLOCKING=1: every launch waited for its "
                     "kernel"},
                    {}}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Runs, TimingReport,
    ::testing::Values(
        report_case{"standin",
                    as_is,
                    {"1920 x 1080, 2.07 Mpixel",
                     "bytes each way       6256848 B, the image with its 2-pixel border",
                     "host stand-in: its GPU figures are CPU time",
                     "                     min        median     max        rate\n",
                     "CPU TIME             0.1300 s   0.1350 s   0.1400 s   15.36 Mpixel/s\n",
                     "CUDA time            0.0350 s   0.0360 s   0.0400 s\n",
                     "  upload             1.900 ms   2.000 ms   2.500 ms   3.13 GB/s\n",
                     "  kernel             0.100 ms   0.100 ms   0.200 ms   20736 Mpixel/s\n",
                     "  download           2.000 ms   2.100 ms   2.400 ms   2.98 GB/s\n",
                     "CPU TIME / CUDA time 3.75 times (medians)"},
                    {"peak bandwidth", "pageable", "only", "streams", "CPU filter", "fast CPU"}},
        report_case{"device_with_peak_bandwidth",
                    on_a_device,
                    {"Test GPU (device 0, compute capability 8.6, 24.0 GiB, PCI 0000:01:00.0)",
                     "peak bandwidth       900.0 GB/s; the kernel used 13.8% of it (124.4 GB/s"},
                    {"stand-in"}},
        report_case{"device_without_peak_bandwidth",
                    [](report_fixture* run) {
                        on_a_device(run);
                        run->figures.device.peak_bandwidth_gb_s = 0.0;
                    },
                    {"Test GPU"},
                    {"peak bandwidth"}},
        report_case{"first_repetition_apart",
                    as_is,
                    {"3 repetitions of each pass after 1 untimed warm-up\n",
                     "first, after warm-up CPU TIME 0.1400 s, CUDA time 0.0400 s\n"
                     "  the rest, median     CPU TIME 0.1325 s, CUDA time 0.0355 s\n"},
                    {"first, cold"}},
        report_case{"without_warmup_the_first_is_cold",
                    [](report_fixture* run) { run->options.warmup = 0; },
                    {"after 0 untimed warm-ups",
                     "first, cold          CPU TIME 0.1400 s, CUDA time 0.0400 s\n"},
                    {"after warm-up CPU"}},
        report_case{"one_repetition_has_no_cold_and_warm",
                    [](report_fixture* run) {
                        run->options.repeat = 1;
                        run->figures.cpu_seconds.resize(1);
                        run->figures.gpu_seconds.resize(1);
                        run->figures.gpu_steps.resize(1);
                    },
                    {"1 repetition of each pass", "CPU TIME / CUDA time 3.50"},
                    {"first, ", "the rest"}},
        report_case{"pageable_copies",
                    [](report_fixture* run) { run->figures.pinned = false; },
                    {"host memory          pageable"},
                    {}},
        report_case{
            "gpu_pass_failed_at_once",
            [](report_fixture* run) {
                run->figures.gpu_seconds.clear();
                run->figures.gpu_steps.clear();
                run->figures.exit_status = 2;
            },
            {"CPU TIME             0.1300 s", "CUDA time            no repetition completed",
             "CPU TIME / CUDA time no ratio"},
            {"upload", "kernel", "CUDA time 0."}},
        report_case{
            "gpu_pass_failed_later",
            [](report_fixture* run) {
                run->figures.gpu_seconds.resize(1);
                run->figures.gpu_steps.resize(1);
            },
            {"CUDA time            0.0400 s   0.0400 s   0.0400 s   only 1 of 3 repetitions ran",
             "first, after warm-up CPU TIME 0.1400 s\n",
             "the rest, median     CPU TIME 0.1325 s\n"},
            {"CUDA time 0.0400 s"}},
        // Overlapping steps: the upload's rate is the whole frame's, the
        // other two only what they add, so they have none.
        report_case{"streamed_pass",
                    [](report_fixture* run) {
                        on_a_device(run);
                        run->figures.streams = 4;
                        run->figures.stripes = 16;
                    },
                    {"streams              4 for kernels, one for uploads, one for downloads; the "
                     "frame cut into 16 stripes\n",
                     "steps on streams     overlap: each is what it adds to CUDA time\n",
                     "  upload             1.900 ms   2.000 ms   2.500 ms   3.13 GB/s\n",
                     "  kernel             0.100 ms   0.100 ms   0.200 ms   -\n",
                     "  download           2.000 ms   2.100 ms   2.400 ms   -\n"},
                    {"Mpixel/s\n    download", "2.98 GB/s", "the kernel used"}},
        report_case{"cpu_fast",
                    [](report_fixture* run) {
                        run->options.cpu = cpu_choice::fast;
                        run->figures.fast_cpu_threads = 2;
                        run->figures.fast_cpu_build = "x86-64-v4 (AVX-512)";
                    },
                    {"CPU filter           fast (vectorised, x86-64-v4 (AVX-512), 2 threads)",
                     "CPU TIME (fast)      0.1300 s   0.1350 s   0.1400 s",
                     "first, after warm-up CPU TIME (fast) 0.1400 s, CUDA time",
                     "CPU TIME / CUDA time 3.75"},
                    {"  CPU TIME  ", "fast CPU / CUDA time", "reference"}},
        report_case{
            "cpu_both",
            [](report_fixture* run) {
                run->options.cpu = cpu_choice::both;
                run->figures.fast_cpu_threads = 1;
                run->figures.fast_cpu_seconds = {0.0040, 0.0018, 0.0020};
            },
            {"CPU filter           the reference, and beside it fast (vectorised, 1 thread)",
             "CPU TIME             0.1300 s   0.1350 s   0.1400 s",
             "fast CPU             0.0018 s   0.0020 s   0.0040 s   1037 Mpixel/s",
             "first, after warm-up CPU TIME 0.1400 s, fast CPU 0.0040 s, CUDA time",
             "the rest, median     CPU TIME 0.1325 s, fast CPU 0.0019 s, CUDA time",
             "CPU TIME / CUDA time 3.75", "fast CPU / CUDA time 0.06"},
            {}},
        report_case{"steps_too_short_to_time",
                    [](report_fixture* run) {
                        for (gpu_step_ms& step : run->figures.gpu_steps) step = {0.0f, 0.0f, 0.0f};
                    },
                    {"  upload             0.000 ms   0.000 ms   0.000 ms   -\n"},
                    {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
