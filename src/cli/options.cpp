#include "cli/options.h"

#include <CLI/CLI.hpp>
#include <cctype>
#include <charconv>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "cli/version_info.h"
#include "common/diagnostics.h"
#include "files/standard_streams.h"

namespace {

constexpr int repeat_min = 1;
constexpr int repeat_max = 10000;
constexpr int warmup_min = 0;
constexpr int warmup_max = 100;
constexpr int streams_min = 1;
constexpr int streams_max = 16;

constexpr device_choice device_choices[] = {device_choice::automatic, device_choice::cuda,
                                            device_choice::standin};

constexpr cpu_choice cpu_choices[] = {cpu_choice::reference, cpu_choice::fast, cpu_choice::both};

constexpr gpu_choice gpu_choices[] = {gpu_choice::reference, gpu_choice::fast, gpu_choice::both};

constexpr const char* help_footer = R"(Exit status:
  0  success: both passes ran, the results agree, OUTPUT is saved
  1  the run failed: input, output, resources, or a bad command line;
     or, with --cpu both, the fast CPU filter differs from the reference
  2  the GPU pass failed, or its result differs from the timed CPU filter's

Examples:
  laplace_bench                              input.bmp -> output.bmp, one pass each
  laplace_bench photo.bmp edges.bmp --repeat 20 --report
  laplace_bench --device standin --json run.json
  laplace_bench photo.bmp edges.bmp --streams 4 --report
  laplace_bench --cpu both --repeat 10 --report
  laplace_bench --cpu both --gpu both --repeat 10 --report)";

// One line on stderr for anything wrong on the command line; `complaint`
// names the argument first ("--repeat: 0 not in 1..10000").
parse_result refuse(const std::string& complaint) {
    report_error("command line", (complaint + "; see laplace_bench --help").c_str());
    return parse_result::exit_failure;
}

// CLI11 ends its help without a line break; every text printed here ends
// with one.
parse_result print_to_stdout(const std::string& text) {
    const bool ends_line = !text.empty() && text.back() == '\n';
    print_stdout_line("%s%s", text.c_str(), ends_line ? "" : "\n");
    if (const char* failure = stdout_failure()) {
        report_error("standard output", failure);
        return parse_result::exit_failure;
    }
    return parse_result::exit_success;
}

// A whole number in min..max, or the complaint about `text` given for
// `option`. Decimal digits only: CLI11's own integer conversion would read
// "010" as octal and "0x10" as hex.
std::optional<int> parse_in_range(const char* option, const std::string& text, int min, int max,
                                  std::string* complaint) {
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    const bool too_large = error == std::errc::result_out_of_range;
    if (text.empty() || stop != end || (error != std::errc() && !too_large)) {
        *complaint = std::string(option) + ": " + text + " is not a whole number";
        return std::nullopt;
    }
    // Too large for an int is out of range all the same.
    if (too_large || value < min || value > max) {
        *complaint = std::string(option) + ": " + text + " not in " + std::to_string(min) + ".." +
                     std::to_string(max);
        return std::nullopt;
    }
    return value;
}

// The choice named `text`, or the complaint about it naming every choice.
template <class Choice, size_t count>
std::optional<Choice> parse_choice(const char* option, const std::string& text,
                                   const Choice (&choices)[count], const char* (*name)(Choice),
                                   std::string* complaint) {
    std::string names;
    for (const Choice choice : choices) {
        if (text == name(choice)) return choice;
        names += (names.empty() ? "" : ", ") + std::string(name(choice));
    }
    *complaint = std::string(option) + ": " + text + " is not one of " + names;
    return std::nullopt;
}

// CLI11's complaint in one line, naming the option first. Its wording for a
// missing or repeated value is its own; those two are said plainly here.
std::string describe(const CLI::App& app, const CLI::ParseError& error) {
    const std::string message = error.what();
    std::string first_line = message.substr(0, message.find('\n'));
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) == nullptr) return first_line;
    const std::string name = first_line.substr(0, first_line.find(':'));
    const CLI::Option* option = app.get_option_no_throw(name);
    if (option == nullptr) return first_line;
    if (option->count() == 0) return name + ": needs a value";
    if (option->count() > 1) return name + ": given more than once";
    return first_line;
}

}  // namespace

const char* device_choice_name(device_choice choice) {
    switch (choice) {
        case device_choice::automatic:
            return "auto";
        case device_choice::cuda:
            return "cuda";
        case device_choice::standin:
            return "standin";
    }
    return "auto";
}

const char* cpu_choice_name(cpu_choice choice) {
    switch (choice) {
        case cpu_choice::reference:
            return "reference";
        case cpu_choice::fast:
            return "fast";
        case cpu_choice::both:
            return "both";
    }
    return "reference";
}

const char* gpu_choice_name(gpu_choice choice) {
    switch (choice) {
        case gpu_choice::reference:
            return "reference";
        case gpu_choice::fast:
            return "fast";
        case gpu_choice::both:
            return "both";
    }
    return "reference";
}

parse_result parse_command_line(int argc, const char* const* argv, run_options* options) {
    CLI::App app(
        "Filters a BMP image with a 5x5 Laplacian once on the CPU and once through CUDA,\n"
        "prints both timings on stdout and saves the GPU result.",
        "laplace_bench");
    // Unknown options and surplus arguments are reported here, one line each.
    app.allow_extras();
    app.set_help_flag("-h,--help", "print this help and exit");
    app.footer(help_footer);

    run_options parsed = *options;
    std::string repeat_text = std::to_string(parsed.repeat);
    std::string warmup_text = std::to_string(parsed.warmup);
    std::string device_text = device_choice_name(parsed.device);
    std::string streams_text = std::to_string(parsed.streams);
    std::string cpu_text = cpu_choice_name(parsed.cpu);
    std::string gpu_text = gpu_choice_name(parsed.gpu);
    app.add_option("INPUT", parsed.input, "the BMP image to filter")
        ->type_name("PATH")
        ->capture_default_str();
    app.add_option("OUTPUT", parsed.output,
                   "where the GPU result is saved (replaced only by a\n"
                   "complete new file)")
        ->type_name("PATH")
        ->capture_default_str();
    app.add_option("--repeat", repeat_text,
                   "run the CPU pass and the timed GPU interval N times (1 to\n"
                   "10000); each timing line prints the median")
        ->type_name("N")
        ->capture_default_str();
    app.add_option("--warmup", warmup_text,
                   "run each pass N times untimed before the timed repetitions\n"
                   "(0 to 100), checked like them; 0 times a cold first run")
        ->type_name("N")
        ->capture_default_str();
    app.add_flag("--report", parsed.report,
                 "after the run, a timing table on stderr: each pass's spread,\n"
                 "the copies and the kernel, cold against warm, CPU/GPU ratio");
    app.add_option("--json", parsed.json_path,
                   "write the run's figures to FILE as JSON (-: stdout, after\n"
                   "the timing lines); not OUTPUT or INPUT")
        ->type_name("FILE");
    app.add_option("--device", device_text,
                   "where the GPU pass runs:\n"
                   "auto     a CUDA device when the machine has an NVIDIA driver\n"
                   "         and a device, otherwise the host stand-in (whose\n"
                   "         CUDA time is CPU time)\n"
                   "cuda     a CUDA device, or exit status 2\n"
                   "standin  the host stand-in")
        ->type_name("auto|cuda|standin")
        ->capture_default_str();
    app.add_option("--streams", streams_text,
                   "1: the GPU pass uploads, filters and downloads the whole\n"
                   "frame in turn; 2 to 16: it cuts the frame into stripes, their\n"
                   "kernels on N streams, uploads and downloads on one stream\n"
                   "each, so copies both ways and kernels overlap (needs\n"
                   "page-locked host memory; otherwise one stream, with a notice)")
        ->type_name("N")
        ->capture_default_str();
    app.add_option("--cpu", cpu_text,
                   "the CPU filter:\n"
                   "reference  the scalar single-threaded loop, the naive\n"
                   "           baseline; CPU TIME times it\n"
                   "fast       a vectorised filter on every core, same bytes;\n"
                   "           CPU TIME times it, the GPU is checked against it\n"
                   "both       both run; CPU TIME stays the reference's, --report\n"
                   "           and --json show the fast time and its ratio too")
        ->type_name("reference|fast|both")
        ->capture_default_str();
    app.add_option("--gpu", gpu_text,
                   "the device kernel:\n"
                   "reference  the design's kernel, one thread per pixel and 75\n"
                   "           byte loads each; CUDA time times it\n"
                   "fast       a kernel written for the memory system, same\n"
                   "           bytes; CUDA time times it, same copies\n"
                   "both       each runs its own repetitions; CUDA time stays\n"
                   "           the reference's, --report and --json show the\n"
                   "           fast kernel's time and its ratios too")
        ->type_name("reference|fast|both")
        ->capture_default_str();
    CLI::Option* version_flag =
        app.add_flag("--version",
                     "print the versions of the program, the CUDA runtime and\n"
                     "driver, and DevIL, and exit");

    try {
        // CLI11 takes the arguments after the program's name, last first. Its
        // own argc/argv overload cannot take argc 0 (an empty argv, which
        // execve allows): that is no arguments.
        std::vector<std::string> arguments;
        for (int i = argc - 1; i > 0; --i) arguments.emplace_back(argv[i]);
        app.parse(arguments);
    } catch (const CLI::ParseError& error) {
        // --help and --version win over anything else on the line.
        if (app.get_help_ptr()->count() == 0 && version_flag->count() == 0) {
            return refuse(describe(app, error));
        }
    }
    if (app.get_help_ptr()->count() > 0) return print_to_stdout(app.help());
    if (version_flag->count() > 0) return print_to_stdout(version_text());

    // CLI11 keeps a "--" among the extras, and nothing after it is an option;
    // "-5" is a surplus argument, not an option.
    bool options_ended = false;
    for (const std::string& extra : app.remaining()) {
        if (extra == "--" && !options_ended) {
            options_ended = true;
            continue;
        }
        if (!options_ended && extra.size() > 1 && extra[0] == '-' &&
            std::isdigit(static_cast<unsigned char>(extra[1])) == 0) {
            return refuse(extra.substr(0, extra.find('=')) + ": unknown option");
        }
        return refuse(extra + ": surplus argument (INPUT and OUTPUT are already given)");
    }
    std::string complaint;
    const std::optional<int> repeat =
        parse_in_range("--repeat", repeat_text, repeat_min, repeat_max, &complaint);
    if (!repeat) return refuse(complaint);
    const std::optional<int> warmup =
        parse_in_range("--warmup", warmup_text, warmup_min, warmup_max, &complaint);
    if (!warmup) return refuse(complaint);
    const std::optional<device_choice> device =
        parse_choice("--device", device_text, device_choices, device_choice_name, &complaint);
    if (!device) return refuse(complaint);
    const std::optional<int> streams =
        parse_in_range("--streams", streams_text, streams_min, streams_max, &complaint);
    if (!streams) return refuse(complaint);
    const std::optional<cpu_choice> cpu =
        parse_choice("--cpu", cpu_text, cpu_choices, cpu_choice_name, &complaint);
    if (!cpu) return refuse(complaint);
    const std::optional<gpu_choice> gpu =
        parse_choice("--gpu", gpu_text, gpu_choices, gpu_choice_name, &complaint);
    if (!gpu) return refuse(complaint);
    if (parsed.input.empty()) return refuse("INPUT: empty path");
    if (parsed.output.empty()) return refuse("OUTPUT: empty path");
    if (app.count("--json") > 0 && parsed.json_path.empty()) return refuse("--json: empty path");

    parsed.repeat = *repeat;
    parsed.warmup = *warmup;
    parsed.device = *device;
    parsed.streams = *streams;
    parsed.cpu = *cpu;
    parsed.gpu = *gpu;
    *options = parsed;
    return parse_result::run;
}
