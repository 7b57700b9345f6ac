/*
 * Turns laplace_bench's command line into run_options. parse_command_line declares every option to
 * CLI11, binding numbers and choices to strings, so values arrive as typed text. Afterwards
 * parse_in_range, parse_choice, parse_device_pick, parse_variant_list and parse_sweep_sizes check
 * that text, and the first failure goes through refuse as one stderr line. Help and version text
 * go to stdout through print_to_stdout, after CLI11's help has been reshaped by help_formatter,
 * wrapped and help_footer. The caller's run_options are overwritten only when every check passes.
 */
#include "cli/options.h"

#include <CLI/CLI.hpp>
#include <cctype>
#include <charconv>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "cli/sweep_sizes.h"
#include "cli/version_info.h"
#include "common/diagnostics.h"
#include "files/standard_streams.h"
#include "gpu/device_pick.h"
#include "image/output_formats.h"

namespace {

// Ranges checked by parse_in_range after parsing; the help descriptions state the same ranges in
// words, so a change here must be made there too.
constexpr int repeat_min = 1;
constexpr int repeat_max = 10000;
constexpr int warmup_min = 0;
constexpr int warmup_max = 100;
constexpr int streams_min = 1;
constexpr int streams_max = 16;

// The names --device accepts outright, in the order parse_choice lists them in its complaint;
// cuda:N, cuda:BUS and cuda:all are handled separately.
constexpr device_choice device_choices[] = {device_choice::automatic, device_choice::cuda,
                                            device_choice::standin};


constexpr const char* help_description =
    "Filters a BMP image with a 5x5 Laplacian once on the CPU and once through CUDA,\n"
    "prints both times on stdout in seconds (\"CPU TIME: 0.1351\", \"CUDA time: 0.0385\";\n"
    "with --repeat, medians) and saves the GPU result. Without an NVIDIA GPU the GPU\n"
    "pass runs on the host stand-in, a CPU imitation of the CUDA runtime: its CUDA\n"
    "time is then CPU time.";

constexpr const char* exit_statuses = R"(Exit status:
  0  success: both passes ran, the results agree, OUTPUT is saved
  1  the run failed: input, output, resources, or a bad command line;
     or, with --cpu both, the fast CPU filter differs from the reference
  2  the GPU pass failed, or its result differs from the timed CPU filter's)";

constexpr const char* sweep_note =
    R"(With --sweep, stdout holds a table of every variant's median at each size
and the crossovers below it instead of the two timing lines; no image is
saved.)";

// The README's examples, with the program named as it was typed, so that
// each line works when pasted in a folder holding input.bmp.
std::string help_footer(const std::string& program) {
    // Each entry is appended to the program's name; the first begins with spaces, so it shows the
    // program alone followed by its comment.
    const char* const examples[] = {
        "                                   # input.bmp -> output.bmp, one pass each",
        " input.bmp edges.png               # OUTPUT's extension picks the format",
        " input.bmp edges.bmp --repeat 20 --report",
        " input.bmp edges.bmp --cpu both --repeat 10 --report",
        " input.bmp edges.bmp --cpu both --gpu both --report",
        " input.bmp edges.bmp --device standin --json run.json",
        " input.bmp edges.bmp --streams 4 --report",
        " input.bmp --sweep 320x180,1280x720,1920x1080 --json sweep.json",
    };
    std::string text = std::string(exit_statuses) + "\n\n" + sweep_note +
                       "\n\nExamples, with input.bmp in the current folder:";
    for (const char* example : examples) text += "\n  " + program + example;
    return text;
}

// The writable extensions, separated by spaces.
std::string extension_list() {
    // The first extension goes in without a leading space: "bmp png jpg", not " bmp png jpg".
    std::string list;
    for (const char* extension : writable_extensions()) {
        list += (list.empty() ? "" : " ") + std::string(extension);
    }
    return list;
}

// `words` broken into lines of at most `width` characters, for the help's
// right-hand column.
std::string wrapped(const std::string& words, size_t width) {
    // Greedy filling: a word joins the current line if the line, a space and the word fit in
    // width, otherwise it starts a new line. A word longer than width still gets a line to itself.
    // For example, "bmp png jpg" at width 7 gives "bmp png\njpg", since 3+1+3 is 7 but 7+1+3 is
    // 11.
    std::string text;
    size_t line_start = 0;
    size_t word_start = 0;
    while (word_start < words.size()) {
        size_t word_end = words.find(' ', word_start);
        if (word_end == std::string::npos) word_end = words.size();
        const std::string word = words.substr(word_start, word_end - word_start);
        // The check on text.size() > line_start keeps a new line from starting with a space or
        // from being broken before its first word.
        if (text.size() > line_start && text.size() - line_start + 1 + word.size() > width) {
            text += '\n';
            line_start = text.size();
        } else if (text.size() > line_start) {
            text += ' ';
        }
        text += word;
        word_start = word_end + 1;
    }
    return text;
}

// CLI11 prints a default as "N=1", which reads as if "=1" were typed; here it
// ends the description instead, "(default: 1)".
class help_formatter : public CLI::Formatter {
  public:
    // An option that takes a value and has a default shows only its type name (" N"). Flags, and
    // options without a default, keep CLI11's own layout.
    std::string make_option_opts(const CLI::Option* option) const override {
        if (option->get_type_size() == 0 || option->get_default_str().empty()) {
            return CLI::Formatter::make_option_opts(option);
        }
        return " " + option->get_type_name();
    }
    // The default goes on a new line when the description already spans several lines, and after a
    // space otherwise.
    std::string make_option_desc(const CLI::Option* option) const override {
        const std::string description = option->get_description();
        const std::string fallback = option->get_default_str();
        if (fallback.empty()) return description;
        const char* separator = description.find('\n') == std::string::npos ? " " : "\n";
        return description + separator + "(default: " + fallback + ")";
    }
};

// One line on stderr for anything wrong on the command line; `complaint`
// names the argument first ("--repeat: 0 not in 1..10000").
parse_result refuse(const std::string& complaint) {
    // Every command-line problem becomes exit_failure, status 1 in the help's exit statuses.
    report_error("command line", (complaint + "; see laplace_bench --help").c_str());
    return parse_result::exit_failure;
}

// CLI11 ends its help without a line break; every text printed here ends
// with one.
parse_result print_to_stdout(const std::string& text) {
    // A newline is added only when the text lacks one. If stdout_failure reports a failure after
    // printing, the result turns from success into exit_failure.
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
    // from_chars must consume the whole text, so "12x", "+5", " 5" and "" are not whole numbers.
    // "-3" parses but then fails the range check.
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // For a too-long number such as "99999999999", from_chars still reaches the end, so the
    // complaint is "--repeat: 99999999999 not in 1..10000" rather than "not a whole number".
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
    // Names are gathered while matching, so the complaint lists every choice only when none
    // matched, for example "--device: gpu is not one of auto, cuda, standin". Matching is exact
    // and case-sensitive.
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
    // Only the first line of CLI11's message is kept.
    const std::string message = error.what();
    std::string first_line = message.substr(0, message.find('\n'));
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) == nullptr) return first_line;
    // For an ArgumentMismatch the text before the first ':' is taken as the option's name. Its
    // count then tells a missing value (0) from a repeated option (more than 1); any other case
    // keeps CLI11's line.
    const std::string name = first_line.substr(0, first_line.find(':'));
    const CLI::Option* option = app.get_option_no_throw(name);
    if (option == nullptr) return first_line;
    if (option->count() == 0) return name + ": needs a value";
    if (option->count() > 1) return name + ": given more than once";
    return first_line;
}

// Whether the line gives --sweep an empty value ("--sweep=" or "--sweep ""),
// which CLI11 does not tell from a bare --sweep.
bool sweep_given_empty(const std::vector<std::string>& arguments_last_first) {
    // The vector is stored last first, so walking i down from the end visits arguments in
    // command-line order. Anything after "--" is not an option, and the value that follows a bare
    // "--sweep" sits at i - 1.
    for (size_t i = arguments_last_first.size(); i-- > 0;) {
        const std::string& argument = arguments_last_first[i];
        if (argument == "--") return false;
        if (argument == "--sweep=") return true;
        if (argument == "--sweep" && i > 0 && arguments_last_first[i - 1].empty()) return true;
    }
    return false;
}

}  // namespace

// The switch covers every enumerator; the final return only serves a value outside them.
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

// Uses the pick's own text when it is non-empty, and otherwise the choice's name, such as
// "standin".
std::string device_option_text(const run_options& options) {
    return options.device_target.text.empty() ? device_choice_name(options.device)
                                              : options.device_target.text;
}

// Returns run with *options filled, or exit_success or exit_failure when the program should stop.
// Checks run in a fixed order, and only the first failure is reported.
parse_result parse_command_line(int argc, const char* const* argv, run_options* options) {
    CLI::App app(help_description, "laplace_bench");
    app.formatter(std::make_shared<help_formatter>());
    // Unknown options and surplus arguments are reported here, one line each.
    app.allow_extras();
    app.set_help_flag("-h,--help", "print this help and exit");
    // The argc check comes before argv[0] is read. An empty argv, or an empty argv[0], falls back
    // to the fixed name, so the examples never begin with nothing.
    app.footer(help_footer(argc > 0 && argv[0][0] != '\0' ? argv[0] : "laplace_bench"));

    // A copy, so a refusal leaves *options untouched. Its values, turned to text below, are the
    // defaults that the help prints through capture_default_str.
    run_options parsed = *options;
    std::string repeat_text = std::to_string(parsed.repeat);
    std::string warmup_text = std::to_string(parsed.warmup);
    std::string device_text = device_choice_name(parsed.device);
    std::string streams_text = std::to_string(parsed.streams);
    std::string cpu_text = parsed.cpu;
    std::string gpu_text = parsed.gpu;
    app.add_option("INPUT", parsed.input, "the BMP image to filter")
        ->type_name("PATH")
        ->capture_default_str();
    // The extension list is wrapped at 60 columns to fit the help's description column.
    app.add_option("OUTPUT", parsed.output,
                   "where the GPU result is saved, replaced only by a complete\n"
                   "new file; its extension picks the format:\n" +
                       wrapped(extension_list(), 60))
        ->type_name("PATH")
        ->capture_default_str();
    app.add_option("--repeat", repeat_text,
                   "run the CPU pass and the timed GPU interval N times (1 to\n"
                   "10000); each timing line prints the median")
        ->type_name("N")
        ->capture_default_str();
    app.add_option("--warmup", warmup_text,
                   "run each pass at least N times untimed before the timed\n"
                   "repetitions (0 to 100), checked like them; on a CUDA device\n"
                   "it goes on until the device is warm")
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
                   "auto       a CUDA device when the machine has an NVIDIA driver\n"
                   "           and a device, otherwise the host stand-in (whose\n"
                   "           CUDA time is CPU time)\n"
                   "cuda       the first usable CUDA device, or exit status 2\n"
                   "cuda:N     CUDA's device N, or exit status 2; CUDA's order\n"
                   "           (CUDA_DEVICE_ORDER, fastest first by default) can\n"
                   "           differ from nvidia-smi's: the bus id is the same\n"
                   "cuda:BUS   the device at PCI bus id BUS as nvidia-smi prints\n"
                   "           it (00000000:65:00.0), or exit status 2\n"
                   "cuda:all   the GPU variants on every CUDA device in turn, each\n"
                   "           with its rows and device block in --report and\n"
                   "           --json; CUDA time is the first device's\n"
                   "standin    the host stand-in")
        ->type_name("auto|cuda[:N|:BUS|:all]|standin")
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
                   "both       reference,fast: CPU TIME stays the reference's,\n"
                   "           --report and --json show the fast time and ratio too\n"
                   "all        every filter; a comma-separated list runs those\n"
                   "           named, CPU TIME timing the first")
        ->type_name("NAME[,NAME]|all|both")
        ->capture_default_str();
    app.add_option("--gpu", gpu_text,
                   "the device kernel:\n"
                   "reference  the design's kernel, one thread per pixel and 75\n"
                   "           byte loads each; CUDA time times it\n"
                   "fast       a kernel written for the memory system, same\n"
                   "           bytes; CUDA time times it, same copies\n"
                   "mapped     the reference kernel on the host frames mapped\n"
                   "           into the GPU (zero-copy): no copies, the figure\n"
                   "           an integrated GPU's user asks for; with all, left\n"
                   "           out on a device that cannot map host memory\n"
                   "both       reference,fast: each runs its own repetitions;\n"
                   "           CUDA time stays the reference's, --report and\n"
                   "           --json show the fast kernel's time and ratios too\n"
                   "all        every kernel; a comma-separated list runs those\n"
                   "           named, CUDA time timing the first")
        ->type_name("NAME[,NAME]|all|both")
        ->capture_default_str();
    // expected(0, 1) lets --sweep appear bare, meaning the default sizes, or with a SIZES value. A
    // bare one and an empty one look alike afterwards, hence sweep_given_empty.
    std::string sweep_text;
    CLI::Option* sweep_option =
        app.add_option("--sweep", sweep_text,
                       "run every variant (both CPU filters, both kernels' GPU\n"
                       "passes, with --streams the streamed ones) at each size of\n"
                       "SIZES, comma-separated WxH, each image tiled or cropped\n"
                       "from INPUT; default 256x144 to 7680x4320 in 8 steps.\n"
                       "Prints a table, and where each GPU figure gets ahead of\n"
                       "each CPU filter, instead of the two lines; without\n"
                       "--repeat the count adapts to the size. Saves no image")
            ->type_name("SIZES")
            ->expected(0, 1);

    CLI::Option* version_flag =
        app.add_flag("--version",
                     "print the versions of the program, the CUDA runtime and\n"
                     "driver, and DevIL, and exit");

    // Declared outside the try block because sweep_given_empty needs the arguments after parsing.
    std::vector<std::string> arguments;
    try {
        // CLI11 takes the arguments after the program's name, last first. Its
        // own argc/argv overload cannot take argc 0 (an empty argv, which
        // execve allows): that is no arguments.
        for (int i = argc - 1; i > 0; --i) arguments.emplace_back(argv[i]);
        // A copy: CLI11 consumes the vector it parses.
        std::vector<std::string> consumed = arguments;
        app.parse(consumed);
    } catch (const CLI::ParseError& error) {
        // --help and --version win over anything else on the line.
        if (app.get_help_ptr()->count() == 0 && version_flag->count() == 0) {
            return refuse(describe(app, error));
        }
    }
    // Help is checked first, so a line with both --help and --version prints the help.
    if (app.get_help_ptr()->count() > 0) return print_to_stdout(app.help());
    if (version_flag->count() > 0) return print_to_stdout(version_text());

    // CLI11 keeps a "--" among the extras, and nothing after it is an option;
    // "-5" is a surplus argument, not an option.
    bool options_ended = false;
    // Each branch returns, so only the first extra is reported. For example, "-x=3" gives "-x:
    // unknown option", while "-5", or any extra after "--", is a surplus argument.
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
    // The complaint string is reused; each check overwrites it only when it fails, and that
    // failure returns at once.
    const std::optional<int> repeat =
        parse_in_range("--repeat", repeat_text, repeat_min, repeat_max, &complaint);
    if (!repeat) return refuse(complaint);
    const std::optional<int> warmup =
        parse_in_range("--warmup", warmup_text, warmup_min, warmup_max, &complaint);
    if (!warmup) return refuse(complaint);
    // cuda:N, cuda:BUS and cuda:all are the cuda choice narrowed.
    device_pick pick;
    // rfind at position 0 is a prefix test. "cuda:0" hands "0" to parse_device_pick, while a plain
    // "cuda" goes through parse_choice like auto and standin.
    const bool narrowed = device_text.rfind("cuda:", 0) == 0;
    if (narrowed && !parse_device_pick(device_text.substr(5), &pick, &complaint))
        return refuse(complaint);
    const std::optional<device_choice> device =
        narrowed
            ? device_choice::cuda
            : parse_choice("--device", device_text, device_choices, device_choice_name, &complaint);
    if (!device) return refuse(complaint);
    const std::optional<int> streams =
        parse_in_range("--streams", streams_text, streams_min, streams_max, &complaint);
    if (!streams) return refuse(complaint);
    // Both variant lists are checked even under --sweep. The sweep only refuses --cpu and --gpu
    // when they were given explicitly.
    std::vector<const variant*> cpu_variants;
    if (!parse_variant_list(variant_side::cpu, cpu_text, &cpu_variants, &complaint))
        return refuse(complaint);
    std::vector<const variant*> gpu_variants;
    if (!parse_variant_list(variant_side::gpu, gpu_text, &gpu_variants, &complaint))
        return refuse(complaint);
    // CLI11 accepts "" as a value, so empty paths are refused here. Untyped INPUT and OUTPUT keep
    // the values the caller passed in.
    if (parsed.input.empty()) return refuse("INPUT: empty path");
    if (parsed.output.empty()) return refuse("OUTPUT: empty path");
    // Counting --json separates "--json ''" from no --json at all; both leave json_path empty.
    if (app.count("--json") > 0 && parsed.json_path.empty()) return refuse("--json: empty path");
    // CLI11 takes the next argument as the value, an option among them: a name
    // starting with '-' must be written ./-name.
    if (parsed.json_path.size() > 1 && parsed.json_path[0] == '-')
        return refuse("--json: needs a FILE, not the option " + parsed.json_path +
                      " (./" + parsed.json_path + " names a file)");

    // With --sweep, options that the sweep would ignore or override are refused rather than
    // silently dropped.
    if (sweep_option->count() > 0) {
        if (app.count("OUTPUT") > 0) return refuse("OUTPUT: --sweep saves no image");
        if (parsed.report) return refuse("--report: --sweep prints its own table");
        // The sweep runs every variant at each size: a choice of one would be ignored.
        if (app.count("--cpu") > 0) return refuse("--cpu: --sweep runs both CPU filters");
        if (app.count("--gpu") > 0) return refuse("--gpu: --sweep runs both kernels");
        if (pick.how == device_pick::by::every)
            return refuse("--device: cuda:all is for a plain run; sweep one device at a time");
        parsed.sweep = true;
        // Default sizes are set first and replaced only when a value was given. An explicitly
        // empty value is still passed to parse_sweep_sizes, which decides whether it is
        // acceptable.
        parsed.sweep_sizes = default_sweep_sizes();
        if ((!sweep_text.empty() || sweep_given_empty(arguments)) &&
            !parse_sweep_sizes(sweep_text, &parsed.sweep_sizes, &complaint))
            return refuse(complaint);
    }
    // Records whether --repeat appeared at all, since the defaulted value alone cannot show it;
    // the help says the sweep adapts its count when --repeat is absent.
    parsed.repeat_given = app.count("--repeat") > 0;
    parsed.repeat = *repeat;
    parsed.warmup = *warmup;
    parsed.device = *device;
    parsed.device_target = pick;
    parsed.streams = *streams;
    parsed.cpu = cpu_text;
    parsed.gpu = gpu_text;
    parsed.cpu_variants = std::move(cpu_variants);
    parsed.gpu_variants = std::move(gpu_variants);
    *options = parsed;
    return parse_result::run;
}
