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

// One list of samples and the summary that summarize should make of it; the name becomes the
// test's name and is all PrintTo shows.
struct statistics_case {
    const char* name;
    std::vector<double> values;
    sample_summary expected;
};

// On failure gtest prints the case by its name instead of dumping its bytes.
void PrintTo(const statistics_case& c, std::ostream* os) { *os << c.name; }

class Statistics : public ::testing::TestWithParam<statistics_case> {};

// Checks every field of summarize's result, then checks that median_of, called on its own, agrees
// with summarize's median for the same samples.
TEST_P(Statistics, MinMedianMax) {
    const sample_summary s = summarize(GetParam().values);
    EXPECT_EQ(s.count, GetParam().expected.count);
    EXPECT_DOUBLE_EQ(s.min, GetParam().expected.min);
    EXPECT_DOUBLE_EQ(s.median, GetParam().expected.median);
    EXPECT_DOUBLE_EQ(s.max, GetParam().expected.max);
    EXPECT_DOUBLE_EQ(median_of(GetParam().values), GetParam().expected.median);
}

// The median is taken from the sorted values: {3, 1, 9, 2, 5} sorts to 1, 2, 3, 5, 9, giving 3.
// With an even count it is the mean of the two middle values: {4, 1, 2, 8} gives (2 + 4) / 2 = 3.
// An empty list gives a count of 0 and zeros.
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
    // The whole notice text expected back, or an empty string when no notice is due.
    const char* expected;
};

void PrintTo(const milliseconds_case& c, std::ostream* os) { *os << c.name; }

class MillisecondsNotice : public ::testing::TestWithParam<milliseconds_case> {};

// Each list is judged by its median: in median_of_repetitions the CPU median is 0.0014 s, two
// significant digits at four decimals, so the notice is due and prints 1.40 ms; the GPU median of
// 0.0006 s prints 0.600 ms.
TEST_P(MillisecondsNotice, OnlyWhenALineIsShortOfDigits) {
    EXPECT_EQ(milliseconds_notice(GetParam().cpu_seconds, GetParam().gpu_seconds),
              GetParam().expected);
}

// The three-digit threshold decides each case: 0.0100 s has three significant digits and draws no
// notice, while 0.0099 has two and draws 9.90 ms. 0.1351 and 0.0385 both keep three or more.
// Without any GPU figure there is no notice, even though the CPU's 0.0001 s has only one digit.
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
    // The run's options as given on the command line; cases change repeat, warmup, cpu and gpu
    // here.
    run_options options;
    // Everything measured: the device, the link and clock readings, and one point holding a series
    // per timed filter.
    run_figures figures;
    // The frame has a 2-pixel border on each side: (1920 + 4) × (1080 + 4) × 3 = 6,256,848 bytes.
    // The CPU series is pushed first and the GPU series second.
    report_fixture() {
        // Three repetitions, matching the three samples in each series' seconds.
        options.repeat = 3;
        figures.points.emplace_back();
        point_figures& point = figures.points.back();
        point.size = {1920, 1080};
        point.frame_bytes = size_t{1924} * 1084 * 3;
        point.repeat = 3;
        series_figures cpu_series;
        cpu_series.key = "cpu_reference";
        cpu_series.name = "CPU reference";
        cpu_series.timed_line = "CPU TIME";
        // Sorted, these are 0.13, 0.135 and 0.14 s. The median of 0.135 s over the GPU median of
        // 0.036 s gives the 3.75 ratio.
        cpu_series.seconds = {0.1400, 0.1300, 0.1350};
        point.series.push_back(cpu_series);
        series_figures gpu_series;
        gpu_series.key = "gpu_reference";
        gpu_series.name = "GPU reference";
        gpu_series.gpu = true;
        gpu_series.timed_line = "CUDA time";
        // Sorted 0.035, 0.036, 0.040 s; the first sample, 0.040, is also the first repetition that
        // the report shows on its own.
        gpu_series.seconds = {0.0400, 0.0350, 0.0360};
        // Upload of 6,256,848 bytes in 2 ms is 3.13 GB/s; the kernel's 2,073,600
        // pixels in 0.1 ms are 20736 Mpixel/s and 124.4 GB/s at 6 bytes each.
        gpu_series.steps = {{2.5f, 0.2f, 2.4f}, {2.0f, 0.1f, 2.0f}, {1.9f, 0.1f, 2.1f}};
        // The kernel alone: 0.1 ms per launch in the batch, colder single ones.
        gpu_series.batch_launches = 20;
        // 2,073,600 pixels in 0.1 ms is 20736 Mpixel/s, and the CPU median of 135 ms over 0.1 ms
        // gives the 1350.00 ratio over the kernel alone.
        gpu_series.batch_kernel_ms = 0.1f;
        // Sorted 0.12, 0.13, 0.14 ms, which become the min, median and max of the cold kernel row.
        gpu_series.cold_kernel_ms = {0.13f, 0.12f, 0.14f};
        // Each step triple is upload, kernel, download. The download medians at 2.1 ms, so
        // 6,256,848 bytes at that rate is 2.98 GB/s.
        point.series.push_back(gpu_series);
    }
    // The series of the fixture's single point, in display order.
    std::vector<series_figures>& series() { return figures.points.front().series; }
    // The CPU series stays first, because add_beside never inserts at index 0.
    series_figures& cpu() { return series().front(); }
    // The last series: the GPU one, or a series that add_beside has appended on the GPU side.
    series_figures& gpu() { return series().back(); }
    // A series measured beside the timed ones, as --cpu both or --gpu both adds it.
    series_figures& add_beside(const char* key, const char* name, bool gpu_side) {
        // The new series copies every figure of the series it sits beside. Clearing timed_line
        // below keeps it from claiming that series' timed line.
        series_figures added = gpu_side ? gpu() : cpu();
        added.key = key;
        added.name = name;
        added.timed_line.clear();
        // CPU-side series go at index 1, right after the CPU series and before the GPU one.
        // GPU-side series go at the end.
        auto at = series().begin() + (gpu_side ? static_cast<long>(series().size()) : 1);
        // insert returns the new element. The reference it yields is only good until the next
        // insert into the vector, which may reallocate.
        return *series().insert(at, added);
    }
};

// change edits a freshly built fixture. Every shown string must appear in the report text, and no
// absent string may.
struct report_case {
    const char* name;
    void (*change)(report_fixture*);
    std::vector<std::string> shown;
    std::vector<std::string> absent;
};

void PrintTo(const report_case& c, std::ostream* os) { *os << c.name; }

class TimingReport : public ::testing::TestWithParam<report_case> {};

// Each case starts from a freshly built fixture, so one case's change never reaches another case.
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
    // A division by a zero or absent time would print nan or inf, so neither may appear anywhere
    // in the text.
    for (const char* broken : {"nan", "inf"}) {
        EXPECT_EQ(text.find(broken), std::string::npos) << text;
    }
}

// Leaves the fixture as built, for cases that only read the base run.
void as_is(report_fixture*) {}

// Turns the run into one on a numbered device. 24 << 30 bytes prints as 24.0 GiB. 124.4 GB/s over
// the 900 GB/s peak is the 13.8% the cases expect.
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

// A reading where every current value equals its maximum: P0, and no reason holding the clocks.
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
    // Printed as "supports CUDA 13.0", with 13000 read as major 13, minor 0.
    device.driver_cuda_version = 13000;
    device.copy_engines = 2;
    // Both frames together take 2 × 6,256,848 bytes, about 12.5 MB, which fits in 72 MiB; that fit
    // is what makes the report call the kernel L2-warm.
    device.l2_cache_bytes = size_t{72} << 20;
    link_and_clocks idle = full_speed();
    idle.pcie_generation = 1;
    idle.sm_clock_mhz = 210;
    idle.performance_state = 8;
    // Expected to print as "held by: idle".
    idle.clock_event_reasons = 0x1;  // idle
    run->figures.link_before = idle;
    run->figures.link_in_pass = full_speed();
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
             "  PCIe link            idle before Gen1 x16, in the pass Gen4 x16, max Gen4 x16\n",
             "  clocks idle before   SM 210/2520 MHz, memory 10501/10501 MHz, P8, held by: "
             "idle\n",
             "  clocks in the pass   SM 2520/2520 MHz, memory 10501/10501 MHz, P0, held by: "
             "none\n",
             "the kernel alone used 13.8% of it (124.4 GB/s, 6 bytes per pixel), L2-warm, not "
             "DRAM: both frames fit in the L2\n"},
            {"warning", "unknown", "integrated"}},
        report_case{"link_below_max_after_the_pass",
                    [](report_fixture* run) {
                        with_nvml(run);
                        // Gen3 x4 in the pass, against a Gen4 x16 maximum, must raise the link
                        // warning but not the clock warning.
                        run->figures.link_in_pass->pcie_generation = 3;
                        run->figures.link_in_pass->pcie_width = 4;
                    },
                    {"  warning              the PCIe link ran at Gen3 x4, below its maximum Gen4 "
                     "x16: the copies were slower than this GPU's\n"},
                    {"held down"}},
        report_case{"clocks_throttled",
                    [](report_fixture* run) {
                        with_nvml(run);
                        // These two bits print as "power cap, thermal (hardware)" and raise the
                        // held-down warning.
                        run->figures.link_in_pass->clock_event_reasons = 0x4 | 0x40;
                    },
                    {"held by: power cap, thermal (hardware)\n",
                     "  warning              the clocks were held down"},
                    {"below its maximum"}},
        report_case{"one_copy_engine",
                    [](report_fixture* run) {
                        with_nvml(run);
                        // With one copy engine, the report says uploads and downloads cannot
                        // overlap.
                        run->figures.device.copy_engines = 1;
                    },
                    {"  copy engines         1: uploads and downloads cannot overlap\n"},
                    {}},
        report_case{"l2_smaller_than_both_frames",
                    [](report_fixture* run) {
                        with_nvml(run);
                        // 4 MiB is smaller than the 12.5 MB of both frames, so the L2-warm remark
                        // must go while the bandwidth share stays.
                        run->figures.device.l2_cache_bytes = size_t{4} << 20;
                    },
                    {"the kernel alone used 13.8% of it (124.4 GB/s, 6 bytes per pixel)\n"},
                    {"L2-warm"}},
        report_case{"mig_instance",
                    [](report_fixture* run) {
                        with_nvml(run);
                        // The peak bandwidth is still shown, but as the whole GPU's, and the
                        // kernel's percentage of it is dropped.
                        run->figures.device.mig = true;
                    },
                    {"  peak bandwidth       900.0 GB/s, the whole GPU's: no share for a MIG "
                     "instance, which has a slice\n"},
                    {"the kernel alone used", "L2-warm"}},
        report_case{"integrated_gpu",
                    [](report_fixture* run) {
                        with_nvml(run);
                        // An integrated GPU has no PCIe line. The Gen1 set on the next line must
                        // not raise a below-maximum warning either.
                        run->figures.device.integrated = true;
                        run->figures.link_in_pass->pcie_generation = 1;
                    },
                    {"  integrated GPU       shares the host's memory: no PCIe link, the copy "
                     "figures are memory copies\n",
                     "  clocks in the pass   SM 2520"},
                    {"  PCIe link  ", "warning", "unknown"}},
        report_case{
            "without_nvml",
            on_a_device,
            {"  link and clocks      unknown: NVML (libnvidia-ml.so.1) could not be read\n"},
            {"driver", "PCIe link", "clocks idle before", "copy engines", "L2"}},
        // The warnings read the reading inside the pass: a link stepped down
        // and clocks held while the GPU idled before it are no fault.
        report_case{"held_only_while_idle_before",
                    [](report_fixture* run) {
                        with_nvml(run);
                        // Reasons set only on the reading taken before the pass; warnings read
                        // link_in_pass alone, so none may appear.
                        run->figures.link_before->clock_event_reasons = 0x4;
                    },
                    {"  clocks idle before   SM 210/2520 MHz"},
                    {"warning"}},
        report_case{"warm_up_until_the_clock_is_at_max",
                    [](report_fixture* run) {
                        with_nvml(run);
                        for (series_figures& series : run->figures.points.front().series) {
                            // Seven repetitions over 0.125 s that ended by reaching the SM clock
                            // maximum; the last two values print as "SM clock at first 2520 of
                            // 2520 MHz".
                            series.warmup = {7, 0.125, true, "sm_clock_max", 2520u, 2520u};
                        }
                    },
                    {"  warm-up              7 repetitions, 0.125 s, until the SM clock was at "
                     "its maximum\n",
                     "  SM clock at first    2520 of 2520 MHz\n"},
                    {"not warm"}},
        report_case{"warm_up_bound_ran_out_without_nvml",
                    [](report_fixture* run) {
                        on_a_device(run);
                        for (series_figures& series : run->figures.points.front().series) {
                            // A warm-up that hit its 40-repetition, 2 s bound without ending; with
                            // no clock values, the SM-clock line must be absent.
                            series.warmup = {40, 2.0, false, "work_time", {}, {}};
                        }
                    },
                    {"  warm-up              40 repetitions, 2.000 s, until 0.2 s of the pass's "
                     "work (no NVML to read the clocks); not warm when its bound ran out\n"},
                    {"SM clock at first"}},
        report_case{"launch_blocking",
                    [](report_fixture* run) {
                        with_nvml(run);
                        // The environment value recorded for CUDA_LAUNCH_BLOCKING; a value of 1
                        // draws a warning.
                        run->figures.device.launch_blocking = "1";
                    },
                    {"  warning              CUDA_LAUNCH_BLOCKING=1: every launch waited for its "
                     "kernel"},
                    {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Figures in the base run: the CPU rate is 2,073,600 pixels / 0.135 s = 15.36 Mpixel/s. "The rest"
// drops the first repetition: the median of 0.13 and 0.135 is 0.1325 s, and of 0.035 and 0.036 is
// 0.0355 s.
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
                     "  kernel + launch    0.100 ms   0.100 ms   0.200 ms   20736 Mpixel/s\n",
                     "20736 Mpixel/s; per launch of 20 back to back\n",
                     "over the kernel alone CPU TIME 1350.00 (medians over the kernel alone, "
                     "batch",
                     "    kernel alone, cold 0.120 ms   0.130 ms   0.140 ms   -\n",
                     "  download           2.000 ms   2.100 ms   2.400 ms   2.98 GB/s\n",
                     "CPU TIME / CUDA time 3.75 times (medians)"},
                    {"peak bandwidth", "pageable", "only", "streams", "CPU filter", "fast CPU"}},
        report_case{"device_with_peak_bandwidth",
                    on_a_device,
                    {"Test GPU (device 0, compute capability 8.6, 24.0 GiB, PCI 0000:01:00.0)",
                     "peak bandwidth       900.0 GB/s; the kernel alone used 13.8% of it (124.4 GB/s"},
                    {"stand-in"}},
        report_case{"device_without_peak_bandwidth",
                    [](report_fixture* run) {
                        on_a_device(run);
                        // A peak of zero counts as unknown, so the peak bandwidth line must be
                        // left out.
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
                        // Every per-repetition list is cut to one entry, so the first and the rest
                        // cannot be told apart. The ratio becomes 0.14 / 0.04 = 3.50.
                        run->options.repeat = 1;
                        run->cpu().seconds.resize(1);
                        run->gpu().seconds.resize(1);
                        run->gpu().steps.resize(1);
                    },
                    {"1 repetition of each pass", "CPU TIME / CUDA time 3.50"},
                    {"first, ", "the rest"}},
        report_case{"pageable_copies",
                    [](report_fixture* run) { run->gpu().pinned = false; },
                    {"host memory          pageable"},
                    {}},
        report_case{
            "gpu_pass_failed_at_once",
            [](report_fixture* run) {
                // A GPU series with no samples at all must print "no repetition completed" and "no
                // ratio", never a division by an empty median.
                run->gpu().seconds.clear();
                run->gpu().steps.clear();
                run->gpu().completed = false;
                run->gpu().batch_launches = 0;
                run->gpu().cold_kernel_ms.clear();
                run->figures.exit_status = 2;
            },
            {"CPU TIME             0.1300 s", "CUDA time            no repetition completed",
             "CPU TIME / CUDA time no ratio"},
            {"upload", "kernel", "CUDA time 0."}},
        report_case{
            "gpu_pass_failed_later",
            [](report_fixture* run) {
                // Only the GPU's first repetition survives. Its 0.0400 s fills all three columns,
                // and the GPU drops out of the first-and-rest lines.
                run->gpu().seconds.resize(1);
                run->gpu().steps.resize(1);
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
                        // Four kernel streams and sixteen stripes. The step rows turn into added
                        // time, so only the upload keeps a rate.
                        run->gpu().streams = 4;
                        run->gpu().stripes = 16;
                    },
                    {"streams              4 for kernels, one for uploads, one for downloads; the "
                     "frame cut into 16 stripes\n",
                     "steps on streams     overlap: each is what it adds to CUDA time\n",
                     "  upload             1.900 ms   2.000 ms   2.500 ms   3.13 GB/s\n",
                     "  kernel + launch    0.100 ms   0.100 ms   0.200 ms   -\n",
                     "  download           2.000 ms   2.100 ms   2.400 ms   -\n",
                     // The kernel alone is the whole frame's, on streams too.
                     "the kernel alone used 13.8% of it"},
                    {"Mpixel/s\n    download", "2.98 GB/s"}},
        report_case{"cpu_fast",
                    [](report_fixture* run) {
                        // The fast filter replaces the reference: the timed line is tagged
                        // "(fast)" and the ratio keeps the CPU TIME name.
                        run->options.cpu = "fast";
                        run->cpu().key = "cpu_fast";
                        run->cpu().name = "fast CPU";
                        run->cpu().threads = 2;
                        run->cpu().build = "x86-64-v4 (AVX-512)";
                    },
                    {"CPU filter           fast (vectorised, x86-64-v4 (AVX-512), 2 threads)",
                     "CPU TIME (fast)      0.1300 s   0.1350 s   0.1400 s",
                     "first, after warm-up CPU TIME (fast) 0.1400 s, CUDA time",
                     "CPU TIME / CUDA time 3.75"},
                    {"  CPU TIME  ", "fast CPU / CUDA time", "reference"}},
        report_case{
            "cpu_both",
            [](report_fixture* run) {
                run->options.cpu = "both";
                series_figures& fast = run->add_beside("cpu_fast", "fast CPU", false);
                fast.threads = 1;
                // Sorted 0.0018, 0.0020, 0.0040 s: 2,073,600 / 0.002 s gives 1037 Mpixel/s, and
                // 0.002 / 0.036 gives 0.06. The rest's median of 0.0018 and 0.0020 is 0.0019.
                fast.seconds = {0.0040, 0.0018, 0.0020};
            },
            {"CPU filter           the reference, and beside it fast (vectorised, 1 thread)",
             "CPU TIME             0.1300 s   0.1350 s   0.1400 s",
             "fast CPU             0.0018 s   0.0020 s   0.0040 s   1037 Mpixel/s",
             "first, after warm-up CPU TIME 0.1400 s, fast CPU 0.0040 s, CUDA time",
             "the rest, median     CPU TIME 0.1325 s, fast CPU 0.0019 s, CUDA time",
             "CPU TIME / CUDA time 3.75", "fast CPU / CUDA time 0.06"},
            {}},
        // --gpu both: the fast kernel's pass and steps beside the timed one,
        // and the CPU over it, interval and kernel step.
        report_case{"gpu_both",
                    [](report_fixture* run) {
                        run->options.gpu = "both";
                        series_figures& fast = run->add_beside("gpu_fast", "fast GPU", true);
                        // The median of 0.028 s gives 0.135 / 0.028 = 4.82 for the CPU over the
                        // fast kernel's pass. The copied steps and batch keep the 1350.00 kernel
                        // ratio.
                        fast.seconds = {0.0300, 0.0270, 0.0280};
                    },
                    {"GPU kernel           the reference, and beside it fast (kernel_conv_fast",
                     "CUDA time            0.0350 s   0.0360 s   0.0400 s\n",
                     "CUDA time (fast)     0.0270 s   0.0280 s   0.0300 s\n",
                     "CPU TIME / CUDA time 3.75 times (medians)",
                     "over CUDA time (fast) CPU TIME 4.82 (medians)\n",
                     "over fast kernel     CPU TIME 1350.00 (medians over the kernel alone, "
                     "batch"},
                    {"no ratio"}},
        // A small image's passes take well under a millisecond: in
        // milliseconds, not 0.0000 s in every cell.
        report_case{"tiny_image",
                    [](report_fixture* run) {
                        // Medians of 0.135 ms and 0.036 ms would print as 0.0001 s and 0.0000 s,
                        // so whole rows switch to milliseconds.
                        run->cpu().seconds = {0.00014, 0.00013, 0.000135};
                        run->gpu().seconds = {0.00004, 0.000035, 0.000036};
                    },
                    {"CPU TIME             0.130 ms   0.135 ms   0.140 ms",
                     "CUDA time            0.035 ms   0.036 ms   0.040 ms",
                     "first, after warm-up CPU TIME 0.140 ms, CUDA time 0.040 ms\n"},
                    {"0.0000 s", "0.0001 s"}},
        report_case{"steps_too_short_to_time",
                    [](report_fixture* run) {
                        // Zero step times must show "-" in the rate column instead of dividing the
                        // frame's bytes by zero.
                        for (gpu_step_ms& step : run->gpu().steps) step = {0.0f, 0.0f, 0.0f};
                    },
                    {"  upload             0.000 ms   0.000 ms   0.000 ms   -\n"},
                    {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
