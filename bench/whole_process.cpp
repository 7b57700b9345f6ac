// laplace_bench as a user times it: the wall time of the whole process, from
// its start to its exit, less the two intervals it prints, against its floor
// (io_floor: DevIL's own load and save of the same BMP and the first touch of
// N frames), both started from here, alternately, in one run. On the host
// stand-in every figure is CPU time.
//
//   whole_process PROGRAM FLOOR [--runs N] [--size WxH ...] [--frames N] [--steps]
//                 [-- PROGRAM_ARGUMENTS ...]
//
// Each run of PROGRAM is `PROGRAM input.bmp output.bmp PROGRAM_ARGUMENTS` in
// a scratch folder, each run of FLOOR `FLOOR input.bmp floor.bmp N`; both
// replace the file an earlier run saved, as a user running it again does. A
// third pair times the start-up and exit alone: `PROGRAM --help` against the
// floor run with no arguments (its usage line); both load their libraries.
// Prints each run's figures and, per size, the medians and the median of the
// per-pair ratios outside/floor. With --steps, as many more pairs per size
// run with the step clock (step_clock.c) loaded into both, and the medians
// of their steps follow: where the time outside the intervals goes.
#include <CLI/CLI.hpp>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_files.h"

namespace {

struct child_run {
    double wall = 0;      // seconds from the fork to the exit, seen from here
    int status = -1;      // exit status, or -1 when it did not exit normally
    std::string stdout_;  // everything it printed on stdout
};

// Where the step clock writes, when it is loaded; empty when it is not.
std::string step_file;

// The environment of a child: this process's own, and with --steps the step
// clock's three variables, its zero the moment of the fork.
std::vector<std::string> child_environment(std::chrono::steady_clock::time_point zero) {
    std::vector<std::string> variables;
    std::string preload = std::string("LD_PRELOAD=") + STEP_CLOCK_LIBRARY;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        // A preload already asked for stays, after the step clock.
        if (!step_file.empty() && std::strncmp(*variable, "LD_PRELOAD=", 11) == 0) {
            preload += std::string(" ") + (*variable + 11);
            continue;
        }
        variables.emplace_back(*variable);
    }
    if (step_file.empty()) return variables;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(zero.time_since_epoch());
    variables.push_back(preload);
    variables.push_back("STEP_CLOCK_FILE=" + step_file);
    variables.push_back("STEP_CLOCK_ZERO=" + std::to_string(ns.count()));
    return variables;
}

// Starts `argv` in `folder` with stdout to a pipe and stderr discarded, and
// waits for it. False, reported, when it cannot be started or read.
bool run_child(const std::vector<std::string>& argv, const std::string& folder, child_run* run) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        report_error("pipe", std::strerror(errno));
        return false;
    }
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const std::vector<std::string> environment = child_environment(start);
    std::vector<char*> env;
    env.reserve(environment.size() + 1);
    for (const std::string& variable : environment) env.push_back(const_cast<char*>(variable.c_str()));
    env.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        const int null = open("/dev/null", O_WRONLY);
        if (chdir(folder.c_str()) != 0 || null < 0 || dup2(out[1], STDOUT_FILENO) < 0 ||
            dup2(null, STDERR_FILENO) < 0)
            _exit(126);
        execve(args[0], args.data(), env.data());
        _exit(127);
    }
    close(out[1]);
    if (pid < 0) {
        report_error("fork", std::strerror(errno));
        close(out[0]);
        return false;
    }
    // The pipe reaches its end when the child exits; its exit is timed at
    // the wait, after the kernel has released its memory.
    char buffer[4096];
    run->stdout_.clear();
    for (;;) {
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        run->stdout_.append(buffer, static_cast<size_t>(n));
    }
    close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno == EINTR) continue;
        report_error("waitpid", std::strerror(errno));
        return false;
    }
    run->wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run->status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return true;
}

// The two intervals laplace_bench printed; false when either is missing.
bool printed_intervals(const std::string& out, double* cpu, double* cuda) {
    const size_t cuda_line = out.find("CUDA time: ");
    return std::sscanf(out.c_str(), "CPU TIME: %lf", cpu) == 1 && cuda_line != std::string::npos &&
           std::sscanf(out.c_str() + cuda_line, "CUDA time: %lf", cuda) == 1;
}

// The two intervals added.
bool printed_seconds(const std::string& out, double* seconds) {
    double cpu = 0;
    double cuda = 0;
    if (!printed_intervals(out, &cpu, &cuda)) return false;
    *seconds = cpu + cuda;
    return true;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

struct size_option {
    int width;
    int height;
};

bool parse_size(const std::string& text, size_option* size) {
    char extra = 0;
    return std::sscanf(text.c_str(), "%dx%d%c", &size->width, &size->height, &extra) == 2 &&
           size->width > 0 && size->height > 0;
}

// The wall times of one pair: the program's, what it printed, the floor's.
struct pair_figures {
    double wall;
    double printed;
    double floor;
    double outside() const { return wall - printed; }
    double ratio() const { return outside() / floor; }
};

// Runs the program (whose intervals are taken off when `timed`) and the floor
// `runs` times each, alternating which goes first, after one run of each
// that is not counted. False when a run fails.
bool measure_pairs(const std::vector<std::string>& program, const std::vector<std::string>& floor,
                   bool timed, int runs, std::vector<pair_figures>* pairs) {
    const std::string& folder = scratch::folder();
    child_run a;
    child_run b;
    for (int run = -1; run < runs; ++run) {
        const bool program_first = run % 2 == 0;
        const bool ok = program_first ? run_child(program, folder, &a) && run_child(floor, folder, &b)
                                      : run_child(floor, folder, &b) && run_child(program, folder, &a);
        if (!ok) return false;
        pair_figures pair{a.wall, 0, b.wall};
        if (timed && (a.status != 0 || !printed_seconds(a.stdout_, &pair.printed))) {
            report_error(program[0].c_str(), ("exit status " + std::to_string(a.status) +
                                              ", or no two timing lines")
                                                 .c_str());
            return false;
        }
        if (timed && b.status != 0) {
            report_error(floor[0].c_str(), ("exit status " + std::to_string(b.status)).c_str());
            return false;
        }
        if (run >= 0) pairs->push_back(pair);
    }
    return true;
}

void print_pairs(const char* title, const std::vector<pair_figures>& pairs, bool timed) {
    std::printf("%s\n", title);
    std::printf("  %-6s %10s %10s %10s %10s %7s\n", "pair", "wall ms", "printed", "outside",
                "floor ms", "ratio");
    std::vector<double> walls, printed, outside, floors, ratios;
    for (size_t i = 0; i < pairs.size(); ++i) {
        const pair_figures& p = pairs[i];
        std::printf("  %-6zu %10.1f %10.1f %10.1f %10.1f %7.3f\n", i + 1, 1e3 * p.wall,
                    1e3 * p.printed, 1e3 * p.outside(), 1e3 * p.floor, p.ratio());
        walls.push_back(p.wall);
        printed.push_back(p.printed);
        outside.push_back(p.outside());
        floors.push_back(p.floor);
        ratios.push_back(p.ratio());
    }
    std::printf("  %-6s %10.1f %10.1f %10.1f %10.1f %7.3f\n", "median", 1e3 * median(walls),
                1e3 * median(printed), 1e3 * median(outside), 1e3 * median(floors),
                median(ratios));
    if (!timed) std::printf("  (nothing printed: the ratio is wall over wall)\n");
}

// One run's marks from the step clock, in the order they were made.
struct step_marks {
    std::vector<std::pair<std::string, double>> marks;  // what, ms from the fork

    // The first mark named `what` (and `detail`, when given), or -1.
    double first(const std::string& what, const std::string& detail = "") const {
        return nth(detail.empty() ? what : what + " " + detail, 0);
    }
    // The nth mark named `what`, counting from 0, or -1.
    double nth(const std::string& what, int n) const {
        for (const auto& mark : marks)
            if (mark.first == what && n-- == 0) return mark.second;
        return -1;
    }
    // Time between each `from` mark and the `to` mark after it, added up,
    // for the pairs before `until`.
    double between(const std::string& from, const std::string& to, double until) const {
        double total = 0;
        double opened = -1;
        for (const auto& mark : marks) {
            if (mark.second >= until) break;
            if (mark.first == from) opened = mark.second;
            if (mark.first == to && opened >= 0) {
                total += mark.second - opened;
                opened = -1;
            }
        }
        return total;
    }
};

bool read_marks(step_marks* run) {
    run->marks.clear();
    std::FILE* file = std::fopen(step_file.c_str(), "r");
    if (file == nullptr) return false;
    char line[4096];
    while (std::fgets(line, sizeof line, file) != nullptr) {
        char* space = std::strrchr(line, ' ');
        if (space == nullptr) continue;
        *space = '\0';
        run->marks.emplace_back(line, std::strtod(space + 1, nullptr));
    }
    std::fclose(file);
    std::remove(step_file.c_str());
    return !run->marks.empty();
}

// A step's name and its milliseconds in each run.
struct step_row {
    const char* name;
    std::vector<double> ms;
};

void add(std::vector<step_row>* rows, size_t row, const char* name, double ms) {
    if (rows->size() <= row) rows->push_back({name, {}});
    (*rows)[row].ms.push_back(ms);
}

// The program's steps: everything in its wall time but the two intervals.
bool program_steps(const child_run& run, const step_marks& at, std::vector<step_row>* rows) {
    double cpu = 0;
    double cuda = 0;
    if (!printed_intervals(run.stdout_, &cpu, &cuda)) return false;
    const double loaded = at.first("loaded");
    const double input = at.first("open", "input.bmp");
    const double cpu_line = at.nth("stdout", 0);
    const double cuda_line_at = at.nth("stdout", 1);
    const double renamed = at.first("renamed");
    const double rename = at.first("rename");
    const double exit = at.first("exit");
    if (loaded < 0 || input < 0 || cuda_line_at < 0 || renamed < 0 || exit < 0) return false;
    size_t row = 0;
    add(rows, row++, "exec, load and relocate the libraries", loaded);
    add(rows, row++, "main, up to opening the input", input - loaded);
    add(rows, row++, "  of which the worker-thread trial", at.between("thread", "joined", input));
    add(rows, row++, "  of which the device probe (dlopen)", at.between("dlopen", "dlopened", input));
    add(rows, row++, "load, frames (and any warm-up)", cpu_line - 1e3 * cpu - input);
    add(rows, row++, "copy-out, GPU set-up, check, release", cuda_line_at - 1e3 * cuda - cpu_line);
    add(rows, row++, "save: encode, write, check the file", rename - cuda_line_at);
    add(rows, row++, "save: rename into place", renamed - rename);
    add(rows, row++, "report, release, exit handlers", exit - renamed);
    add(rows, row++, "exit: the kernel's teardown, to the wait", 1e3 * run.wall - exit);
    return true;
}

bool floor_steps(const child_run& run, const step_marks& at, std::vector<step_row>* rows) {
    const double loaded = at.first("loaded");
    const double input = at.first("open", "input.bmp");
    const double output = at.first("open", "floor.bmp");
    const double exit = at.first("exit");
    if (loaded < 0 || input < 0 || output < 0 || exit < 0) return false;
    size_t row = 0;
    add(rows, row++, "exec, load and relocate the libraries", loaded);
    add(rows, row++, "main, up to opening the input", input - loaded);
    add(rows, row++, "load, first touch of the frames", output - input);
    add(rows, row++, "save (truncate, write, close)", exit - output);
    add(rows, row++, "exit: the kernel's teardown, to the wait", 1e3 * run.wall - exit);
    return true;
}

void print_steps(const char* title, const std::vector<step_row>& rows) {
    std::printf("  %s, ms (median, min, max)\n", title);
    double total = 0;
    for (const step_row& row : rows) {
        const double middle = median(row.ms);
        if (row.name[0] != ' ') total += middle;
        std::printf("    %-44s %8.2f %8.2f %8.2f\n", row.name, middle,
                    *std::min_element(row.ms.begin(), row.ms.end()),
                    *std::max_element(row.ms.begin(), row.ms.end()));
    }
    std::printf("    %-44s %8.2f\n", "sum of the medians", total);
}

// `runs` more pairs with the step clock loaded; prints where the time goes.
bool measure_steps(const std::vector<std::string>& program, const std::vector<std::string>& floor,
                   int runs) {
    step_file = scratch::folder() + "/steps.txt";
    std::remove(step_file.c_str());
    std::vector<step_row> program_rows;
    std::vector<step_row> floor_rows;
    bool ok = true;
    for (int run = 0; ok && run < runs; ++run) {
        for (int which = 0; ok && which < 2; ++which) {
            const bool is_program = (run + which) % 2 == 0;
            child_run child;
            step_marks marks;
            ok = run_child(is_program ? program : floor, scratch::folder(), &child) &&
                 read_marks(&marks) &&
                 (is_program ? program_steps(child, marks, &program_rows)
                             : floor_steps(child, marks, &floor_rows));
            if (!ok) report_error(is_program ? program[0].c_str() : floor[0].c_str(),
                                  "its steps could not be read (did it run to the end?)");
        }
    }
    step_file.clear();
    if (!ok) return false;
    std::printf("where the time goes, %d runs of each with the step clock loaded\n", runs);
    print_steps("laplace_bench, its two printed intervals left out", program_rows);
    print_steps("the floor", floor_rows);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app("laplace_bench's whole process, less its two printed intervals, against io_floor");
    std::string program;
    std::string floor;
    int runs = 7;
    int frames = 4;
    std::vector<std::string> size_texts{"1920x1080", "3840x2160"};
    std::vector<std::string> extra;
    app.add_option("PROGRAM", program, "laplace_bench")->required()->check(CLI::ExistingFile);
    app.add_option("FLOOR", floor, "io_floor")->required()->check(CLI::ExistingFile);
    app.add_option("--runs", runs, "timed pairs per size")->check(CLI::Range(1, 100));
    app.add_option("--frames", frames, "frames the floor touches (4 on the stand-in)")
        ->check(CLI::Range(0, 16));
    // One size a --size, so that a "--" after it starts PROGRAM's arguments.
    app.add_option("--size", size_texts, "image sizes, WxH (repeat for more)")
        ->allow_extra_args(false);
    bool steps = false;
    app.add_flag("--steps", steps, "then as many runs again with the step clock: where the time goes");
    app.add_option("extra", extra, "arguments for PROGRAM after its two files");
    CLI11_PARSE(app, argc, argv);

    std::vector<size_option> sizes;
    for (const std::string& text : size_texts) {
        size_option size{};
        if (!parse_size(text, &size)) {
            report_error(text.c_str(), "not a size WxH");
            return 1;
        }
        sizes.push_back(size);
    }
    // Absolute paths: the children run in the scratch folder.
    char* program_path = realpath(program.c_str(), nullptr);
    char* floor_path = realpath(floor.c_str(), nullptr);
    if (program_path != nullptr) program = program_path;
    if (floor_path != nullptr) floor = floor_path;
    std::free(program_path);
    std::free(floor_path);

    ilInit();
    if (!scratch::make_folder("whole_process")) return 1;
    const std::string folder = scratch::folder();
    bool ok = true;

    std::vector<pair_figures> start_up;
    ok = measure_pairs({program, "--help"}, {floor}, false, runs, &start_up);
    if (ok) print_pairs("start-up and exit alone: --help against the floor's usage", start_up,
                        false);

    const std::vector<std::string> files{folder + "/input.bmp", folder + "/output.bmp",
                                         folder + "/floor.bmp"};
    for (size_t i = 0; ok && i < sizes.size(); ++i) {
        const size_option& size = sizes[i];
        if (!save_picture(files[0], grainy_image(size.width, size.height), size.width,
                          size.height)) {
            ok = false;
            break;
        }
        std::vector<std::string> command{program, "input.bmp", "output.bmp"};
        command.insert(command.end(), extra.begin(), extra.end());
        std::vector<pair_figures> pairs;
        ok = measure_pairs(command, {floor, "input.bmp", "floor.bmp", std::to_string(frames)},
                           true, runs, &pairs);
        const std::string title = std::to_string(size.width) + "x" + std::to_string(size.height) +
                                  ": wall less the printed intervals against the floor";
        if (ok) print_pairs(title.c_str(), pairs, true);
        if (ok && steps)
            ok = measure_steps(command, {floor, "input.bmp", "floor.bmp", std::to_string(frames)},
                               runs);
    }
    for (const std::string& file : files) std::remove(file.c_str());
    return scratch::remove_folder() && ok ? 0 : 1;
}
