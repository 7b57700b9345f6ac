// The command line: what each option sets, what is refused and how, and what
// --help and --version print.
#include "cli/options.h"

#include <gtest/gtest.h>

#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "cli/sweep_sizes.h"
#include "cli/version_info.h"
#include "common/device_info.h"
#include "devil_environment.h"

namespace {

// Everything one parse produces: the result, the options it filled, and what it printed to stdout
// and to stderr, so a test can check all four.
struct parsed {
    parse_result result = parse_result::run;
    run_options options;
    std::string out;
    std::string err;
};

// Builds argv as the program receives it, with "laplace_bench" in slot 0; the pointers point into
// args, which outlives the call.
parsed parse(const std::vector<std::string>& args) {
    std::vector<const char*> argv{"laplace_bench"};
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    parsed p;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // Both streams are captured around the one call, so whatever the parser prints lands in out
    // and err instead of the test log.
    p.result = parse_command_line(static_cast<int>(argv.size()), argv.data(), &p.options);
    p.out = ::testing::internal::GetCapturedStdout();
    p.err = ::testing::internal::GetCapturedStderr();
    return p;
}

// Compares the fields the option cases set; sweep, sweep_sizes and repeat_given are left to the
// sweep tests.
void expect_same_options(const run_options& actual, const run_options& expected) {
    EXPECT_EQ(actual.input, expected.input);
    EXPECT_EQ(actual.output, expected.output);
    EXPECT_EQ(actual.repeat, expected.repeat);
    EXPECT_EQ(actual.warmup, expected.warmup);
    EXPECT_EQ(actual.report, expected.report);
    EXPECT_EQ(actual.json_path, expected.json_path);
    EXPECT_EQ(actual.device, expected.device);
    EXPECT_EQ(actual.streams, expected.streams);
    EXPECT_EQ(actual.cpu, expected.cpu);
    EXPECT_EQ(actual.gpu, expected.gpu);
    // The variant lists hold pointers into the variant table, so equal lists mean the same rows in
    // the same order.
    EXPECT_EQ(actual.cpu_variants, expected.cpu_variants);
    EXPECT_EQ(actual.gpu_variants, expected.gpu_variants);
}

// Rows are looked up by their option name, so an expected list holds the same pointers the parser
// stores.
const variant* cpu_row(const char* option) {
    return find_variant(variant_side::cpu, option, false);
}

const variant* gpu_row(const char* option) {
    return find_variant(variant_side::gpu, option, false);
}

// With no arguments the parser keeps the defaults: input.bmp, output.bmp, one repetition, one
// warmup, the reference filter on each side, and it prints nothing.
TEST(CommandLine, NoArgumentsKeepsTheOriginalRun) {
    const parsed p = parse({});
    EXPECT_EQ(p.result, parse_result::run);
    EXPECT_EQ(p.options.input, "input.bmp");
    EXPECT_EQ(p.options.output, "output.bmp");
    EXPECT_EQ(p.options.repeat, 1);
    EXPECT_EQ(p.options.warmup, 1);
    EXPECT_FALSE(p.options.report);
    EXPECT_TRUE(p.options.json_path.empty());
    EXPECT_EQ(p.options.device, device_choice::automatic);
    EXPECT_EQ(p.options.cpu_variants, std::vector<const variant*>{cpu_row("reference")});
    EXPECT_EQ(p.options.gpu_variants, std::vector<const variant*>{gpu_row("reference")});
    EXPECT_EQ(p.out, "");
    EXPECT_EQ(p.err, "");
}

// execve allows an empty argv: no program name, no arguments.
TEST(CommandLine, EmptyArgvIsNoArguments) {
    // argc is 0 and argv holds only its closing null, so the parser must not read argv[0] as a
    // program name and must still return the defaults.
    const char* const argv[] = {nullptr};
    run_options options;
    EXPECT_EQ(parse_command_line(0, argv, &options), parse_result::run);
    EXPECT_EQ(options.input, "input.bmp");
}

struct accepted_case {
    const char* name;
    std::vector<std::string> args;
    run_options expected;
};

// These PrintTo overloads make gtest print a failing case by its name instead of as raw bytes.
void PrintTo(const accepted_case& c, std::ostream* os) { *os << c.name; }

// Starts from default options and applies one change, so each case spells out only what its
// arguments alter.
run_options with(void (*change)(run_options*)) {
    run_options options;
    change(&options);
    return options;
}

class Accepted : public ::testing::TestWithParam<accepted_case> {};

// ASSERT on the result first, because comparing the options of a refused line would only add
// noise.
TEST_P(Accepted, SetsWhatItNames) {
    const parsed p = parse(GetParam().args);
    ASSERT_EQ(p.result, parse_result::run) << p.err;
    expect_same_options(p.options, GetParam().expected);
    EXPECT_EQ(p.out, "");
    EXPECT_EQ(p.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Options, Accepted,
    ::testing::Values(
        accepted_case{"input_only", {"a.bmp"}, with([](run_options* o) { o->input = "a.bmp"; })},
        accepted_case{"input_and_output", {"in/a.bmp", "out/b.bmp"}, with([](run_options* o) {
                          o->input = "in/a.bmp";
                          o->output = "out/b.bmp";
                      })},
        accepted_case{
            "paths_after_options_end", {"--", "-a.bmp", "--b.bmp"}, with([](run_options* o) {
                // After "--" an argument that starts with a dash is taken as a path, not as an
                // option.
                o->input = "-a.bmp";
                o->output = "--b.bmp";
            })},
        accepted_case{
            "repeat_lowest", {"--repeat", "1"}, with([](run_options* o) { o->repeat = 1; })},
        accepted_case{"repeat_highest", {"--repeat", "10000"}, with([](run_options* o) {
                          o->repeat = 10000;
                      })},
        accepted_case{"repeat_leading_zero_is_decimal", {"--repeat=010"}, with([](run_options* o) {
                          // "010" is read as decimal ten, not octal eight.
                          o->repeat = 10;
                      })},
        accepted_case{
            "warmup_none", {"--warmup", "0"}, with([](run_options* o) { o->warmup = 0; })},
        accepted_case{
            "warmup_highest", {"--warmup=100"}, with([](run_options* o) { o->warmup = 100; })},
        accepted_case{"report", {"--report"}, with([](run_options* o) { o->report = true; })},
        accepted_case{"streams_serial", {"--streams", "1"}, run_options{}},
        accepted_case{
            "streams_most", {"--streams=16"}, with([](run_options* o) { o->streams = 16; })},
        accepted_case{"json", {"--json", "run.json"}, with([](run_options* o) {
                          o->json_path = "run.json";
                      })},
        accepted_case{"device_auto", {"--device", "auto"}, run_options{}},
        accepted_case{"device_cuda", {"--device", "cuda"}, with([](run_options* o) {
                          o->device = device_choice::cuda;
                      })},
        accepted_case{"device_standin", {"--device=standin"}, with([](run_options* o) {
                          o->device = device_choice::standin;
                      })},
        accepted_case{"cpu_reference", {"--cpu", "reference"}, run_options{}},
        accepted_case{"cpu_fast", {"--cpu", "fast"}, with([](run_options* o) {
                          o->cpu = "fast";
                          // The option keeps its text as given, and the variant list holds the
                          // rows that text names.
                          o->cpu_variants = {cpu_row("fast")};
                      })},
        accepted_case{"cpu_both", {"--cpu=both"}, with([](run_options* o) {
                          o->cpu = "both";
                          // "both" stands for reference and then fast, in that order.
                          o->cpu_variants = {cpu_row("reference"), cpu_row("fast")};
                      })},
        accepted_case{"gpu_both", {"--gpu", "both"}, with([](run_options* o) {
                          o->gpu = "both";
                          o->gpu_variants = {gpu_row("reference"), gpu_row("fast")};
                      })},
        // A list keeps its order: the first is the one CUDA time times.
        accepted_case{"gpu_list", {"--gpu", "fast,reference"}, with([](run_options* o) {
                          o->gpu = "fast,reference";
                          // The list keeps the order it was given in, so fast comes before
                          // reference.
                          o->gpu_variants = {gpu_row("fast"), gpu_row("reference")};
                      })},
        accepted_case{"gpu_all", {"--gpu=all"}, with([](run_options* o) {
                          o->gpu = "all";
                          // "all" is every GPU row not marked streamed, in table order; clearing
                          // first removes the default reference row, so it is not listed twice.
                          o->gpu_variants.clear();
                          for (const variant& row : variant_table())
                              if (row.side == variant_side::gpu && !row.streamed)
                                  o->gpu_variants.push_back(&row);
                      })},
        accepted_case{"everything_mixed",
                      {"--report", "a.bmp", "--repeat", "7", "b.bmp", "--json", "r.json",
                       "--device", "standin", "--cpu", "fast"},
                      with([](run_options* o) {
                          // Options and paths may be mixed freely: the first bare word is the
                          // input and the second the output, wherever they stand.
                          o->input = "a.bmp";
                          o->output = "b.bmp";
                          o->repeat = 7;
                          o->report = true;
                          o->json_path = "r.json";
                          o->device = device_choice::standin;
                          o->cpu = "fast";
                          o->cpu_variants = {cpu_row("fast")};
                      })}),
    [](const auto& info) { return std::string(info.param.name); });

// The sizes in the order the parser must store them, and whether --repeat appeared on the line.
struct sweep_case {
    const char* name;
    std::vector<std::string> args;
    std::vector<image_size> sizes;
    bool repeat_given;
};

void PrintTo(const sweep_case& c, std::ostream* os) { *os << c.name; }

class Sweep : public ::testing::TestWithParam<sweep_case> {};

// Sizes are compared through size_name, so a mismatch prints readable WxH text.
TEST_P(Sweep, ReadsTheSizesSmallestFirst) {
    const parsed p = parse(GetParam().args);
    ASSERT_EQ(p.result, parse_result::run) << p.err;
    EXPECT_TRUE(p.options.sweep);
    ASSERT_EQ(p.options.sweep_sizes.size(), GetParam().sizes.size());
    for (size_t i = 0; i < GetParam().sizes.size(); ++i) {
        EXPECT_EQ(size_name(p.options.sweep_sizes[i]), size_name(GetParam().sizes[i])) << i;
    }
    // repeat_given is true only when --repeat was written, whatever its value.
    EXPECT_EQ(p.options.repeat_given, GetParam().repeat_given);
}

// "--sweep" followed by an option takes the default ladder instead of the option as its value;
// "1920x1080,32x8,100x100" is stored by pixel count: 256, then 10000, then 2073600; 65536 is the
// largest side accepted.
INSTANTIATE_TEST_SUITE_P(
    Sizes, Sweep,
    ::testing::Values(sweep_case{"default_ladder", {"--sweep"}, default_sweep_sizes(), false},
                      sweep_case{"default_ladder_before_an_option",
                                 {"--sweep", "--repeat", "2"},
                                 default_sweep_sizes(),
                                 true},
                      sweep_case{"ordered_by_pixels",
                                 {"--sweep", "1920x1080,32x8,100x100"},
                                 {{32, 8}, {100, 100}, {1920, 1080}},
                                 false},
                      sweep_case{"with_input", {"--sweep=64x32", "a.bmp"}, {{64, 32}}, false},
                      sweep_case{"largest_side", {"--sweep", "65536x1"}, {{65536, 1}}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Without --sweep the flag stays false and the size list stays empty, even when other options are
// given.
TEST(CommandLine, NoSweepWithoutTheOption) {
    const parsed p = parse({"a.bmp", "--repeat", "3"});
    EXPECT_FALSE(p.options.sweep);
    EXPECT_TRUE(p.options.sweep_sizes.empty());
}

// A refused line, and a piece of text that its single stderr line must contain.
struct refused_case {
    const char* name;
    std::vector<std::string> args;
    const char* complaint;  // what the one stderr line must say
};

void PrintTo(const refused_case& c, std::ostream* os) { *os << c.name; }

class Refused : public ::testing::TestWithParam<refused_case> {};

// One line naming the argument and pointing at --help, nothing on stdout, and
// the options left as they were.
TEST_P(Refused, WithOneLineAndNothingElse) {
    // Each refusal returns exit_failure, not exit_success, so a caller can tell a mistake from a
    // request for help or the version.
    const parsed p = parse(GetParam().args);
    EXPECT_EQ(p.result, parse_result::exit_failure);
    EXPECT_EQ(p.out, "");
    const std::string prefix = "laplace_bench: command line: ";
    const std::string suffix = "; see laplace_bench --help\n";
    // rfind with position 0 returns 0 only when err begins with the prefix.
    EXPECT_EQ(p.err.rfind(prefix, 0), 0u) << p.err;
    // Guards the substr below: with err shorter than the suffix, the unsigned start would wrap
    // past the end and substr would throw.
    ASSERT_GE(p.err.size(), suffix.size());
    EXPECT_EQ(p.err.substr(p.err.size() - suffix.size()), suffix) << p.err;
    // The first newline is the last character, so err is exactly one line.
    EXPECT_EQ(p.err.find('\n'), p.err.size() - 1) << p.err;
    EXPECT_NE(p.err.find(GetParam().complaint), std::string::npos) << p.err;
    // A refused line leaves the options at their defaults, even those set by arguments before the
    // mistake.
    expect_same_options(p.options, run_options{});
}

// 99999999999 and -3 are numbers out of range, while 2.5, abc and 0x10 are not whole numbers; an
// empty entry in a list is shown as "", and "all" inside a list is refused as a name.
INSTANTIATE_TEST_SUITE_P(
    Mistakes, Refused,
    ::testing::Values(
        refused_case{"repeat_zero", {"--repeat", "0"}, "--repeat: 0 not in 1..10000"},
        refused_case{
            "repeat_above_range", {"--repeat", "10001"}, "--repeat: 10001 not in 1..10000"},
        refused_case{"repeat_beyond_int",
                     {"--repeat", "99999999999"},
                     "--repeat: 99999999999 not in 1..10000"},
        refused_case{"repeat_negative", {"--repeat=-3"}, "--repeat: -3 not in 1..10000"},
        refused_case{"repeat_word", {"--repeat", "abc"}, "--repeat: abc is not a whole number"},
        refused_case{"repeat_fraction", {"--repeat", "2.5"}, "--repeat: 2.5 is not a whole number"},
        refused_case{"repeat_hex", {"--repeat", "0x10"}, "--repeat: 0x10 is not a whole number"},
        refused_case{"warmup_above_range", {"--warmup", "101"}, "--warmup: 101 not in 0..100"},
        refused_case{"warmup_negative", {"--warmup=-1"}, "--warmup: -1 not in 0..100"},
        refused_case{"repeat_without_value", {"--repeat"}, "--repeat: needs a value"},
        refused_case{"repeat_given_twice",
                     {"--repeat", "2", "--repeat", "3"},
                     "--repeat: given more than once"},
        refused_case{"device_unknown",
                     {"--device", "gpu"},
                     "--device: gpu is not one of auto, cuda, standin"},
        refused_case{"streams_zero", {"--streams", "0"}, "--streams: 0 not in 1..16"},
        refused_case{"streams_above_range", {"--streams", "17"}, "--streams: 17 not in 1..16"},
        refused_case{
            "streams_word", {"--streams", "many"}, "--streams: many is not a whole number"},
        refused_case{"streams_without_value", {"--streams"}, "--streams: needs a value"},
        refused_case{"cpu_unknown",
                     {"--cpu", "simd"},
                     "--cpu: simd is not one of reference, fast, all, both"},
        refused_case{"gpu_unknown_in_list",
                     {"--gpu", "reference,tiles"},
                     "--gpu: tiles is not one of reference, tiled, fast, mapped, all, both"},
        refused_case{"gpu_empty_entry", {"--gpu", "fast,"}, "--gpu: \"\" is not one of"},
        refused_case{"gpu_named_twice", {"--gpu", "fast,fast"}, "--gpu: fast is named twice"},
        refused_case{"gpu_all_in_a_list", {"--gpu", "all,fast"}, "--gpu: all is not one of"},
        refused_case{"cpu_without_value", {"--cpu"}, "--cpu: needs a value"},
        refused_case{"unknown_option", {"--fast"}, "--fast: unknown option"},
        refused_case{"unknown_option_with_value", {"--threads=4"}, "--threads: unknown option"},
        refused_case{"unknown_short_option", {"-x"}, "-x: unknown option"},
        refused_case{"surplus_argument", {"a.bmp", "b.bmp", "c.bmp"}, "c.bmp: surplus argument"},
        refused_case{"empty_input", {""}, "INPUT: empty path"},
        refused_case{"empty_json", {"--json", ""}, "--json: empty path"},
        refused_case{"sweep_side_missing",
                     {"--sweep", "1920"},
                     "--sweep: \"1920\" is not WxH with sides 1 to 65536"},
        refused_case{"sweep_side_zero",
                     {"--sweep", "64x32,0x10"},
                     "--sweep: \"0x10\" is not WxH with sides 1 to 65536"},
        refused_case{"sweep_empty_entry",
                     {"--sweep", "64x32,"},
                     "--sweep: \"\" is not WxH with sides 1 to 65536"},
        refused_case{
            "sweep_size_twice", {"--sweep", "64x32,8x8,64x32"}, "--sweep: 64x32 is given twice"},
        refused_case{
            "sweep_with_output", {"a.bmp", "b.bmp", "--sweep"}, "OUTPUT: --sweep saves no image"},
        refused_case{
            "sweep_with_report", {"--sweep", "--report"}, "--report: --sweep prints its own table"},
        refused_case{
            "sweep_given_empty", {"--sweep", ""}, "--sweep: \"\" is not WxH with sides 1 to 65536"},
        refused_case{"sweep_given_empty_after_equals",
                     {"--sweep="},
                     "--sweep: \"\" is not WxH with sides 1 to 65536"},
        refused_case{
            "sweep_with_cpu", {"--sweep", "--cpu", "fast"}, "--cpu: --sweep runs both CPU filters"},
        refused_case{
            "sweep_with_gpu", {"--sweep", "--gpu", "fast"}, "--gpu: --sweep runs both kernels"}),
    [](const auto& info) { return std::string(info.param.name); });

struct printing_case {
    const char* name;
    std::vector<std::string> args;
    std::vector<const char*> patterns;  // what stdout must hold, one after another
};

void PrintTo(const printing_case& c, std::ostream* os) { *os << c.name; }

class PrintsAndExits : public ::testing::TestWithParam<printing_case> {};

TEST_P(PrintsAndExits, OnStdoutWithSuccess) {
    const parsed p = parse(GetParam().args);
    EXPECT_EQ(p.result, parse_result::exit_success);
    // Each pattern searched for after the previous one's match: one pattern
    // spanning the whole help ([^]* between the words) overflows the stack of
    // std::regex's recursive matcher on a text this long.
    std::smatch found;
    // Each search starts where the previous match ended, so the patterns must appear in this
    // order.
    auto from = p.out.cbegin();
    for (const char* pattern : GetParam().patterns) {
        ASSERT_TRUE(std::regex_search(from, p.out.cend(), found, std::regex(pattern)))
            << pattern << " (in order) in:\n"
            << p.out;
        // found[0].second is the end of the whole match, where the next pattern's search begins.
        from = found[0].second;
    }
    // ASSERT before back(), which has no character to return on an empty string.
    ASSERT_FALSE(p.out.empty());
    EXPECT_EQ(p.out.back(), '\n');
    EXPECT_EQ(p.err, "");
}

// The single digits only need to appear, in order, somewhere after "Exit status:".
const std::vector<const char*> help_patterns = {"Usage: laplace_bench",
                                                "INPUT",
                                                "OUTPUT",
                                                "--repeat",
                                                "--report",
                                                "--json",
                                                "--device",
                                                "auto",
                                                "cuda",
                                                "standin",
                                                "--streams",
                                                "--cpu",
                                                "reference",
                                                "fast",
                                                "both",
                                                "--version",
                                                "Exit status:",
                                                "0",
                                                "1",
                                                "2"};

// The version of the program, the CUDA runtime it was built with or why
// none, the driver or why none, and DevIL's.
constexpr const char* version_pattern =
    "^laplace_bench \\d+\\.\\d+\\.\\d+\n"
    "CUDA runtime \\(built with\\): (\\d+\\.\\d|none, built without the CUDA toolkit)\n"
    "CUDA driver \\(found\\): (\\d+\\.\\d(, NVIDIA driver [0-9.]+)?|none, no NVIDIA driver is "
    "installed|"
    "not asked, built without the CUDA toolkit)\n"
    "DevIL: \\d+\\.\\d+\\.\\d+\n$";

// A mistake beside --help or --version does not stop the printing: the request wins, the result is
// exit_success, and nothing reaches stderr.
INSTANTIATE_TEST_SUITE_P(
    Requests, PrintsAndExits,
    ::testing::Values(
        printing_case{"help", {"--help"}, help_patterns},
        printing_case{"help_short", {"-h"}, help_patterns},
        printing_case{"help_beside_a_mistake", {"--repeat", "0", "--help"}, help_patterns},
        printing_case{"version", {"--version"}, {version_pattern}},
        printing_case{"version_beside_a_mistake", {"--fast", "--version"}, {version_pattern}}),
    [](const auto& info) { return std::string(info.param.name); });

// A CUDA version number and the text it must print as.
struct cuda_version_case {
    int number;
    const char* text;
};

void PrintTo(const cuda_version_case& c, std::ostream* os) { *os << c.number; }

class CudaVersionText : public ::testing::TestWithParam<cuda_version_case> {};

// The major is the number divided by 1000 and the minor is the remainder divided by 10: 12080
// gives 12 and 80 / 10 = 8, so "12.8"; 11020 gives "11.2".
TEST_P(CudaVersionText, IsMajorDotMinor) {
    EXPECT_EQ(cuda_version_text(GetParam().number), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Numbers, CudaVersionText,
                         ::testing::Values(cuda_version_case{13000, "13.0"},
                                           cuda_version_case{12080, "12.8"},
                                           cuda_version_case{11020, "11.2"}),
                         [](const auto& info) {
                             return "cuda_" + std::to_string(info.param.number);
                         });

// 178 is read as hundreds, tens and units: 1, 7 and 8.
TEST(DevilVersionText, IsMajorMinorPatch) { EXPECT_EQ(devil_version_text(178), "1.7.8"); }

}  // namespace
