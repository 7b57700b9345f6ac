// The variants as users pick them with --cpu, --gpu, --streams and --repeat,
// one table: each run saves the very file the default run saves, prints the
// two lines (each the median of its series), and shows its rows in the
// report and its fields in the JSON.
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "run_binary.h"

namespace {

namespace fs = run_binary::fs;
using nlohmann::json;
using run_binary::outcome;
using run_binary::work_folder;

// Each run launches the executable whose path the build passes in as LAPLACE_BENCH_BINARY.
const std::string binary = LAPLACE_BENCH_BINARY;

// What a JSON field must hold: a number, a string, or this value.
struct json_field {
    const char* pointer;  // "/points/0/series/cpu_fast/threads"
    json expected;        // "<number>", "<string>", or the value itself
};

// One row of the table. `args` go after the fixed arguments the test always passes. `report_rows`
// are searched on stderr. `fields` are checked in the JSON file the run writes. The two series
// names are keys under /points/0/series whose medians must reproduce stdout exactly.
struct variant_case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> report_rows;  // each at the start of a line of the report
    std::vector<json_field> fields;
    // The series the stdout lines print.
    const char* cpu_line_series;
    const char* gpu_line_series;
};

// Lets gtest show a failing parameter by its name rather than by its bytes.
void PrintTo(const variant_case& c, std::ostream* os) { *os << c.name; }

// The project's 1080p sample and the default run's output, drawn once.
class Variants : public testing::TestWithParam<variant_case> {
  protected:
    // Runs once for the whole suite. It draws the sample into one shared folder and runs the
    // binary with only input and output named, so reference.bmp holds the default run's file that
    // every case must match.
    static void SetUpTestSuite() {
        // Made on the heap so the folder lives across all the suite's tests until
        // TearDownTestSuite deletes it.
        sample = new work_folder;
        run_binary::draw_sample(sample->path);
        const outcome reference =
            run_binary::run(binary, sample->path, {"input.bmp", "reference.bmp"});
        // A failing ASSERT here only returns from this function: `sample` stays set but
        // reference.bmp is missing, so each case then fails at its comparison.
        ASSERT_EQ(reference.status, 0) << reference.err;
    }
    static void TearDownTestSuite() {
        // Reset so the ASSERT_NE in the test would catch a use after teardown.
        delete sample;
        sample = nullptr;
    }
    static work_folder* sample;
};

// Null until SetUpTestSuite runs.
work_folder* Variants::sample = nullptr;

// The median a stdout line prints, as the line prints it.
std::string line_of(const char* label, const json& series) {
    // Holds the label, ": ", the formatted median and a newline. snprintf cuts a longer line short
    // rather than overflowing.
    char line[64];
    // "%4.4f" mirrors the binary's stdout. A median of 0.01234 seconds gives "CPU TIME: 0.0123\n",
    // and at() throws if the series has no seconds.median.
    std::snprintf(line, sizeof line, "%s: %4.4f\n", label,
                  series.at("seconds").at("median").get<double>());
    return line;
}

TEST_P(Variants, SaveTheDefaultRunsFileAndShowTheirFigures) {
    const variant_case& c = GetParam();
    ASSERT_NE(sample, nullptr);
    std::vector<std::string> args = {"input.bmp", std::string(c.name) + ".bmp", "--report",
                                     "--json", std::string(c.name) + ".json", "--device",
                                     "standin"};
    // Case arguments come last, after the fixed ones.
    args.insert(args.end(), c.args.begin(), c.args.end());
    const outcome run = run_binary::run(binary, sample->path, args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(std::regex_match(run.out, run_binary::timing_lines)) << run.out;
    const std::string saved = run_binary::read_file(sample->path / (std::string(c.name) + ".bmp"));
    // Checked first because an empty read on both sides would otherwise compare equal and pass.
    ASSERT_FALSE(saved.empty());
    // Byte-for-byte: every variant must save exactly the default run's image.
    EXPECT_TRUE(saved == run_binary::read_file(sample->path / "reference.bmp"));
    for (const std::string& row : c.report_rows) {
        // The row must begin right after a newline and two spaces. A row written with leading
        // spaces, like "  kernel + launch ", therefore sits four spaces in, under its parent.
        EXPECT_NE(run.err.find("\n  " + row), std::string::npos) << row << "\n" << run.err;
    }
    const json document =
        json::parse(run_binary::read_file(sample->path / (std::string(c.name) + ".json")));
    for (const json_field& field : c.fields) {
        // json_pointer paths index arrays by number, as in /points/0/ratios/3. at() throws if the
        // path is absent, which fails the test.
        const json& value = document.at(json::json_pointer(field.pointer));
        // The two placeholder strings only check the field's type, so no field can be required to
        // hold those literal strings. An expected nullptr demands JSON null.
        if (field.expected == "<number>") {
            EXPECT_TRUE(value.is_number()) << field.pointer << ": " << value;
        } else if (field.expected == "<string>") {
            EXPECT_TRUE(value.is_string()) << field.pointer << ": " << value;
        } else {
            EXPECT_EQ(value, field.expected) << field.pointer;
        }
    }
    // Every case here times a single point, the sample's size, so only index 0 is read.
    const json& series = document.at("points").at(0).at("series");
    // timed_line marks which series each stdout line reports. A list such as "fast,reference"
    // moves CUDA time onto the first kernel named.
    EXPECT_EQ(series.at(c.cpu_line_series).at("timed_line"), "CPU TIME");
    EXPECT_EQ(series.at(c.gpu_line_series).at("timed_line"), "CUDA time");
    // Stdout must equal both lines exactly, CPU first, each reformatted from the JSON median. This
    // ties the printed figures to the recorded series.
    EXPECT_EQ(run.out, line_of("CPU TIME", series.at(c.cpu_line_series)) +
                           line_of("CUDA time", series.at(c.gpu_line_series)));
}

// Shared by every case: the JSON must record exit status 0.
const json_field ok = {"/exit_status", 0};

// Test names come from the case names, which also name each case's output files, so they must stay
// unique and valid as identifiers.
INSTANTIATE_TEST_SUITE_P(
    Runs, Variants,
    testing::Values(
        variant_case{"default_three_repetitions",
                     {"--repeat", "3"},
                     {"CPU TIME ", "CUDA time ", "  kernel + launch ", "  kernel alone, batch ",
                      "  kernel alone, cold ", "CPU TIME / CUDA time "},
                     {ok,
                      {"/schema_version", 2},
                      {"/kind", "run"},
                      {"/points/0/width", 1920},
                      {"/points/0/height", 1080},
                      {"/options/repeat", 3},
                      {"/options/warmup", 1},
                      {"/points/0/repeat", 3},
                      {"/points/0/results_match", true},
                      {"/points/0/series/gpu_reference/repetitions/2/kernel_ms", "<number>"},
                      {"/points/0/series/gpu_reference/batch_kernel_ms", "<number>"},
                      {"/points/0/series/gpu_reference/cold_kernel_ms/count", "<number>"},
                      {"/points/0/ratios/0/cpu", "cpu_reference"},
                      {"/points/0/ratios/0/gpu", "gpu_reference"},
                      {"/points/0/ratios/0/ratio", "<number>"}},
                     "cpu_reference",
                     "gpu_reference"},
        variant_case{"cpu_fast",
                     {"--cpu", "fast"},
                     {"CPU TIME (fast) ", "CPU filter           fast (vectorised, "},
                     {ok,
                      {"/options/cpu", "fast"},
                      {"/points/0/series/cpu_fast/threads", "<number>"},
                      {"/points/0/series/cpu_fast/build", "<string>"}},
                     "cpu_fast",
                     "gpu_reference"},
        variant_case{"cpu_both",
                     {"--cpu", "both", "--repeat", "2"},
                     {"CPU TIME ", "fast CPU ", "CPU TIME / CUDA time ", "fast CPU / CUDA time "},
                     {ok,
                      {"/options/cpu", "both"},
                      {"/points/0/series/cpu_fast/repetitions/1/seconds", "<number>"},
                      {"/points/0/series/cpu_fast/timed_line", nullptr},
                      {"/points/0/series/cpu_fast/matched", true},
                      // The reference over the interval, the kernel step and the
                      // kernel alone, then the fast filter.
                      {"/points/0/ratios/2/over", "kernel_batch"},
                      {"/points/0/ratios/3/cpu", "cpu_fast"},
                      {"/points/0/ratios/3/over", "interval"}},
                     "cpu_reference",
                     "gpu_reference"},
        variant_case{"gpu_fast",
                     {"--gpu", "fast"},
                     {"CUDA time ", "GPU kernel           fast (kernel_conv_fast"},
                     {ok, {"/options/gpu", "fast"}},
                     "cpu_reference",
                     "gpu_fast"},
        variant_case{"gpu_both",
                     {"--gpu", "both", "--cpu", "both", "--repeat", "2"},
                     {"CUDA time ", "CUDA time (fast) ", "over CUDA time (fast) CPU TIME ",
                      "over fast kernel     CPU TIME "},
                     {ok,
                      {"/options/gpu", "both"},
                      {"/points/0/series/gpu_fast/repetitions/1/kernel_ms", "<number>"},
                      {"/points/0/series/gpu_fast/completed", true}},
                     "cpu_reference",
                     "gpu_reference"},
        // A list keeps its order: CUDA time times the first kernel named.
        variant_case{"gpu_list_fast_first",
                     {"--gpu", "fast,reference"},
                     {"CUDA time ", "CUDA time (reference) "},
                     {ok, {"/points/0/series/gpu_reference/timed_line", nullptr}},
                     "cpu_reference",
                     "gpu_fast"},
        variant_case{"gpu_all",
                     {"--gpu", "all"},
                     {"CUDA time ", "CUDA time (fast) "},
                     {ok, {"/options/gpu", "all"}},
                     "cpu_reference",
                     "gpu_reference"},
        variant_case{"streams_4",
                     {"--streams", "4", "--repeat", "2"},
                     {"streams              4 for kernels, one for uploads, one for downloads; "
                      "the frame cut into 6 stripes"},
                     {ok,
                      {"/options/streams", 4},
                      {"/points/0/series/gpu_reference_streams/streams", 4},
                      {"/points/0/series/gpu_reference_streams/stripes", 6},
                      {"/points/0/series/gpu_reference_streams/kernel_step_megapixels_per_s",
                       nullptr},
                      {"/points/0/series/gpu_reference_streams/batch_kernel_ms", "<number>"}},
                     "cpu_reference",
                     "gpu_reference_streams"},
        variant_case{"fast_streams_4",
                     {"--gpu", "fast", "--streams", "4"},
                     {"CUDA time "},
                     {ok, {"/points/0/series/gpu_fast_streams/streams", 4}},
                     "cpu_reference",
                     "gpu_fast_streams"},
        variant_case{"both_streams_4",
                     {"--gpu", "both", "--streams", "4"},
                     {"CUDA time ", "CUDA time (fast) "},
                     {ok, {"/points/0/series/gpu_fast_streams/name", "fast GPU on 4 streams"}},
                     "cpu_reference",
                     "gpu_reference_streams"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
