// The two destinations (OUTPUT and --json FILE) and the input's edges in
// time, as a hostile user tries them: streams and devices, links, private
// files, paths that cannot be written, a destination that is another of the
// run's files, an input rewritten while it is read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "e2e_input.h"
#include "run_binary.h"

namespace {

namespace fs = run_binary::fs;
using e2e_input::input_file;
using e2e_input::make_input;
using run_binary::outcome;
using run_binary::work_folder;

const std::string binary = LAPLACE_BENCH_BINARY;

std::vector<std::string> sorted_entries(const work_folder& folder) {
    std::vector<std::string> names = folder.entries();
    std::sort(names.begin(), names.end());
    return names;
}

void expect_edge_image(const std::string& file, const input_file& input) {
    int width = 0, height = 0;
    std::vector<unsigned char> pixels;
    ASSERT_TRUE(run_binary::read_bmp24(file, &width, &height, &pixels)) << file.size() << " bytes";
    EXPECT_EQ(width, input.width);
    EXPECT_EQ(height, input.height);
    EXPECT_EQ(pixels, input.expected);
}

// A FIFO or a character device is written into, never renamed over: it is
// still there, of its kind, afterwards. What a FIFO's reader gets is whole.
enum class node { fifo, char_device };

struct stream_case {
    const char* name;
    node kind;
    bool as_json;  // the node is the --json file, else OUTPUT
};

class StreamDestination : public ::testing::TestWithParam<stream_case> {};

TEST_P(StreamDestination, IsWrittenIntoAndStaysWhatItWas) {
    const stream_case c = GetParam();
    work_folder folder;
    const input_file input = make_input(23, 17, 5);
    run_binary::write_file(folder.path / "input.bmp", input.file);
    const fs::path node_path = folder.path / (c.as_json ? "run.json" : "edges.bmp");
    // The null device's numbers, made anew in the test's own folder.
    const mode_t type = c.kind == node::fifo ? S_IFIFO : S_IFCHR;
    if (mknod(node_path.c_str(), type | 0644, c.kind == node::fifo ? 0 : makedev(1, 3)) != 0) {
        if (c.kind == node::char_device && (errno == EPERM || errno == EACCES))
            GTEST_SKIP() << "mknod of a character device is not permitted here";
        FAIL() << "mknod: " << std::strerror(errno);
    }
    std::future<std::string> reader;
    if (c.kind == node::fifo) {
        reader = std::async(std::launch::async, [&] { return run_binary::read_file(node_path); });
    }
    const std::vector<std::string> args =
        c.as_json ? std::vector<std::string>{"input.bmp", "edges.bmp", "--json", "run.json"}
                  : std::vector<std::string>{"input.bmp", "edges.bmp"};
    std::vector<std::string> with_device = args;
    with_device.insert(with_device.end(), {"--device", "standin"});
    const outcome run = run_binary::run(binary, folder.path, with_device);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(std::regex_match(run.out, run_binary::timing_lines)) << run.out;
    struct stat after {};
    ASSERT_EQ(lstat(node_path.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & S_IFMT, type);
    if (c.kind != node::fifo) return;
    // A run that never opened the FIFO leaves the reader waiting: a writer
    // that comes and goes releases it with an empty read.
    if (reader.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        const int writer = open(node_path.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) close(writer);
    }
    const std::string received = reader.get();
    if (c.as_json) {
        EXPECT_EQ(nlohmann::json::parse(received).at("exit_status"), 0) << received;
    } else {
        expect_edge_image(received, input);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, StreamDestination,
                         ::testing::Values(stream_case{"fifo_output", node::fifo, false},
                                           stream_case{"fifo_json", node::fifo, true},
                                           stream_case{"char_device_output", node::char_device,
                                                       false},
                                           stream_case{"char_device_json", node::char_device,
                                                       true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A regular destination: links are followed to the file they name, which is
// replaced (or, for a dangling link, created) with the mode it had (or the
// mode a new file gets); the link stays a link.
struct file_case {
    const char* name;
    void (*prepare)(const fs::path& folder);
    std::vector<std::string> args;
    const char* landed;  // where the edge image must be
    mode_t mode;         // its mode afterwards; 0: what a new file gets
    const char* link;    // a link that must still be one, or nullptr
};

class FileDestination : public ::testing::TestWithParam<file_case> {};

TEST_P(FileDestination, GetsTheImageWhereTheLinkPoints) {
    const file_case c = GetParam();
    work_folder folder;
    const input_file input = make_input(19, 13, 3);
    run_binary::write_file(folder.path / "input.bmp", input.file);
    c.prepare(folder.path);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--device", "standin"});
    const outcome run = run_binary::run(binary, folder.path, args);
    ASSERT_EQ(run.status, 0) << run.err;
    expect_edge_image(run_binary::read_file(folder.path / c.landed), input);
    const mode_t mask = umask(0);
    umask(mask);
    struct stat landed {};
    ASSERT_EQ(stat((folder.path / c.landed).c_str(), &landed), 0);
    EXPECT_EQ(landed.st_mode & 07777, c.mode != 0 ? c.mode : 0666 & ~mask);
    if (c.link != nullptr) {
        EXPECT_TRUE(fs::is_symlink(folder.path / c.link));
    }
    for (const std::string& name : folder.entries()) {
        EXPECT_NE(name.rfind(".laplace_bench-", 0), 0u) << name;
    }
}

void write_old(const fs::path& file, mode_t mode) {
    run_binary::write_file(file, {'o', 'l', 'd'});
    ASSERT_EQ(chmod(file.c_str(), mode), 0);
}

const file_case file_cases[] = {
    {"link_to_existing_file",
     [](const fs::path& folder) {
         write_old(folder / "real.bmp", 0640);
         fs::create_symlink("real.bmp", folder / "edges.bmp");
     },
     {"input.bmp", "edges.bmp"},
     "real.bmp",
     0640,
     "edges.bmp"},
    {"dangling_link",
     [](const fs::path& folder) {
         fs::create_directory(folder / "sub");
         fs::create_symlink("sub/new.bmp", folder / "edges.bmp");
     },
     {"input.bmp", "edges.bmp"},
     "sub/new.bmp",
     0,
     "edges.bmp"},
    {"private_output",
     [](const fs::path& folder) { write_old(folder / "edges.bmp", 0600); },
     {"input.bmp", "edges.bmp"},
     "edges.bmp",
     0600,
     nullptr},
    // The input is read whole before the save, so nothing is lost.
    {"output_is_input", [](const fs::path&) {}, {"input.bmp", "input.bmp"}, "input.bmp", 0, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Kinds, FileDestination, ::testing::ValuesIn(file_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Only root may give a file to another user, and only it can keep the owner.
TEST(FileDestination, ReplacedFileKeepsItsOwnerAndGroup) {
    if (getuid() != 0) GTEST_SKIP() << "needs root to give the old file another owner";
    work_folder folder;
    const input_file input = make_input(11, 9, 6);
    run_binary::write_file(folder.path / "input.bmp", input.file);
    const fs::path output = folder.path / "edges.bmp";
    write_old(output, 0640);
    const uid_t owner = 40000 + getpid() % 20000;
    const gid_t group = owner + 1;
    ASSERT_EQ(chown(output.c_str(), owner, group), 0);
    const outcome run =
        run_binary::run(binary, folder.path, {"input.bmp", "edges.bmp", "--device", "standin"});
    ASSERT_EQ(run.status, 0) << run.err;
    expect_edge_image(run_binary::read_file(output), input);
    struct stat replaced {};
    ASSERT_EQ(stat(output.c_str(), &replaced), 0);
    EXPECT_EQ(replaced.st_uid, owner);
    EXPECT_EQ(replaced.st_gid, group);
    EXPECT_EQ(replaced.st_mode & 07777, 0640u);
}

// Refused before any work: one line, nothing on stdout, no file touched.
struct refusal_case {
    const char* name;
    void (*prepare)(const fs::path& folder);
    std::vector<std::string> args;
    const char* line;
};

class RefusedDestination : public ::testing::TestWithParam<refusal_case> {};

TEST_P(RefusedDestination, IsOneLineBeforeAnyWork) {
    const refusal_case c = GetParam();
    work_folder folder;
    run_binary::write_file(folder.path / "input.bmp", make_input(8, 8, 2).file);
    c.prepare(folder.path);
    const std::vector<std::string> before = sorted_entries(folder);
    const std::string input_before = run_binary::read_file(folder.path / "input.bmp");
    const outcome run = run_binary::run(binary, folder.path, c.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.line);
    EXPECT_EQ(sorted_entries(folder), before);
    EXPECT_EQ(run_binary::read_file(folder.path / "input.bmp"), input_before);
}

const refusal_case refusal_cases[] = {
    {"json_is_output",
     [](const fs::path& folder) { run_binary::write_file(folder / "e.bmp", {'o', 'l', 'd'}); },
     {"input.bmp", "e.bmp", "--json", "e.bmp"},
     "laplace_bench: command line: --json e.bmp is the same file as OUTPUT e.bmp; see "
     "laplace_bench --help\n"},
    {"json_is_new_output",
     [](const fs::path&) {},
     {"input.bmp", "e.bmp", "--json", "./e.bmp"},
     "laplace_bench: command line: --json ./e.bmp is the same file as OUTPUT e.bmp; see "
     "laplace_bench --help\n"},
    {"json_is_input",
     [](const fs::path&) {},
     {"--json", "input.bmp"},
     "laplace_bench: command line: --json input.bmp is the same file as INPUT input.bmp; see "
     "laplace_bench --help\n"},
    {"json_linked_to_output",
     [](const fs::path& folder) {
         run_binary::write_file(folder / "output.bmp", {'o', 'l', 'd'});
         fs::create_symlink("output.bmp", folder / "run.json");
     },
     {"--json", "run.json"},
     "laplace_bench: command line: --json run.json is the same file as OUTPUT output.bmp; see "
     "laplace_bench --help\n"},
    {"link_loop",
     [](const fs::path& folder) {
         fs::create_symlink("b.bmp", folder / "a.bmp");
         fs::create_symlink("a.bmp", folder / "b.bmp");
     },
     {"input.bmp", "a.bmp"},
     "laplace_bench: a.bmp: Too many levels of symbolic links\n"},
    {"missing_folder",
     [](const fs::path&) {},
     {"input.bmp", "no/e.bmp"},
     "laplace_bench: no/e.bmp: its folder does not exist\n"},
    {"under_a_regular_file",
     [](const fs::path&) {},
     {"input.bmp", "input.bmp/e.bmp"},
     "laplace_bench: input.bmp/e.bmp: a part of the path is not a folder\n"},
    {"folder_without_extension",
     [](const fs::path& folder) { fs::create_directory(folder / "out"); },
     {"input.bmp", "out"},
     "laplace_bench: out: Is a directory\n"},
    {"json_is_a_folder",
     [](const fs::path& folder) { fs::create_directory(folder / "run.json"); },
     {"--json", "run.json"},
     "laplace_bench: run.json: Is a directory\n"},
    // The folder exists: the name is what cannot be a file.
    {"missing_output_ending_in_slash",
     [](const fs::path&) {},
     {"input.bmp", "new.bmp/"},
     "laplace_bench: new.bmp/: a path ending in / names a folder, and there is no such folder\n"},
    {"missing_json_ending_in_slash",
     [](const fs::path&) {},
     {"--json", "r.json/"},
     "laplace_bench: r.json/: a path ending in / names a folder, and there is no such folder\n"},
    // An option after --json is not a file name.
    {"json_before_help",
     [](const fs::path&) {},
     {"--json", "--help"},
     "laplace_bench: command line: --json: needs a FILE, not the option --help (./--help names a "
     "file); see laplace_bench --help\n"},
    {"json_before_report",
     [](const fs::path&) {},
     {"--json", "--report"},
     "laplace_bench: command line: --json: needs a FILE, not the option --report (./--report "
     "names a file); see laplace_bench --help\n"},
    {"json_before_end_of_options",
     [](const fs::path&) {},
     {"--json", "--"},
     "laplace_bench: command line: --json: needs a FILE, not the option -- (./-- names a file); "
     "see laplace_bench --help\n"},
    {"control_characters_escaped",
     [](const fs::path&) {},
     {"input.bmp", "no\n\x1b[2J/e.bmp"},
     "laplace_bench: no\\n\\x1b[2J/e.bmp: its folder does not exist\n"},
};

INSTANTIATE_TEST_SUITE_P(Paths, RefusedDestination, ::testing::ValuesIn(refusal_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// "-" is stdout: the document follows the two timing lines.
TEST(JsonOnStdout, FollowsTheTwoTimingLines) {
    work_folder folder;
    run_binary::write_file(folder.path / "input.bmp", make_input(12, 9, 4).file);
    const outcome run =
        run_binary::run(binary, folder.path, {"--json", "-", "--device", "standin"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::smatch lines;
    ASSERT_TRUE(std::regex_search(run.out, lines, run_binary::timing_lines,
                                  std::regex_constants::match_continuous))
        << run.out;
    EXPECT_EQ(nlohmann::json::parse(lines.suffix().str()).at("exit_status"), 0) << run.out;
    EXPECT_FALSE(fs::exists(folder.path / "-"));
}

// Whenever the command line was valid, the document is written, with the
// first error and the exit status.
struct failed_run {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    int status;
    bool with_input;
    const char* error;  // how the document's error starts
};

class JsonOfFailedRun : public ::testing::TestWithParam<failed_run> {};

TEST_P(JsonOfFailedRun, SaysWhatFailed) {
    const failed_run c = GetParam();
    work_folder folder;
    if (c.with_input) run_binary::write_file(folder.path / "input.bmp", make_input(9, 7, 4).file);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--json", "run.json"});
    const outcome run = run_binary::run(binary, folder.path, args, c.env);
    if (c.status == 2 && run.status == 0 && c.env.empty())
        GTEST_SKIP() << "this machine has a usable CUDA device";
    EXPECT_EQ(run.status, c.status) << run.err;
    const nlohmann::json document =
        nlohmann::json::parse(run_binary::read_file(folder.path / "run.json"));
    EXPECT_EQ(document.at("exit_status"), c.status);
    EXPECT_EQ(document.at("error").get<std::string>().rfind(c.error, 0), 0u) << document.dump();
}

const failed_run failed_runs[] = {
    {"missing_input", {"--device", "standin"}, {}, 1, false, "input.bmp: "},
    {"output_folder_missing", {"input.bmp", "no/e.bmp"}, {}, 1, true, "no/e.bmp: "},
    {"gpu_pass_failed",
     {"--device", "standin"},
     {"LAPLACE_BENCH_STANDIN_FAULT=cudaMalloc"},
     2,
     true,
     "cudaMalloc"},
    {"device_refused", {"--device", "cuda"}, {}, 2, true, "CUDA device: "},
};

INSTANTIATE_TEST_SUITE_P(Causes, JsonOfFailedRun, ::testing::ValuesIn(failed_runs),
                         [](const auto& info) { return std::string(info.param.name); });

// The process stops once the input's bytes are read; the test changes the
// file then. The run refuses it rather than filter a picture that may mix two
// versions, before any timing line.
struct input_change {
    const char* name;
    void (*change)(const fs::path& input);
};

class InputChangedDuringRead : public ::testing::TestWithParam<input_change> {};

TEST_P(InputChangedDuringRead, IsRefused) {
    work_folder folder;
    run_binary::write_file(folder.path / "input.bmp", make_input(16, 12, 8).file);
    run_binary::constraints limits;
    limits.when_stopped = [&](pid_t) { GetParam().change(folder.path / "input.bmp"); };
    const outcome run = run_binary::run(binary, folder.path, {"--device", "standin"},
                                        {"LAPLACE_BENCH_TEST_STOP_IN_READ=1"}, limits);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("laplace_bench: input.bmp: the file changed while it was read: "),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(fs::exists(folder.path / "output.bmp"));
}

const input_change input_changes[] = {
    // Another picture of the same size, written over the old one in place.
    {"rewritten_at_the_same_size",
     [](const fs::path& input) {
         const bmp_bytes::bytes other = make_input(16, 12, 9).file;
         FILE* file = std::fopen(input.c_str(), "r+b");
         ASSERT_NE(file, nullptr);
         EXPECT_EQ(std::fwrite(other.data(), 1, other.size(), file), other.size());
         EXPECT_EQ(std::fclose(file), 0);
     }},
    {"grown",
     [](const fs::path& input) {
         FILE* file = std::fopen(input.c_str(), "ab");
         ASSERT_NE(file, nullptr);
         EXPECT_EQ(std::fputc(0, file), 0);
         EXPECT_EQ(std::fclose(file), 0);
     }},
};

INSTANTIATE_TEST_SUITE_P(Changes, InputChangedDuringRead, ::testing::ValuesIn(input_changes),
                         [](const auto& info) { return std::string(info.param.name); });

// Someone who may write in OUTPUT's folder puts a link to a file of theirs
// (here one the run must not touch) in place of the temporary file while the
// run is stopped at the save. The program writes, gives its mode and owner,
// and renames only through its own descriptors: the link's target keeps its
// bytes, mode and owner, and the run fails rather than rename the link.
struct swap_case {
    const char* name;
    std::vector<std::string> args;
    int swapped_stop;          // the save (1: the image, 2: the JSON) whose temporary file is swapped
    const char* destination;   // the file that must keep its old bytes
};

class TemporaryFileSwapped : public ::testing::TestWithParam<swap_case> {};

TEST_P(TemporaryFileSwapped, ForALinkWritesNothingThrough) {
    const swap_case c = GetParam();
    work_folder folder;
    work_folder elsewhere;
    run_binary::write_file(folder.path / "input.bmp", make_input(10, 8, 3).file);
    run_binary::write_file(folder.path / c.destination, {'o', 'l', 'd'});
    ASSERT_EQ(chmod((folder.path / c.destination).c_str(), 0644), 0);
    const fs::path victim = elsewhere.path / "victim";
    run_binary::write_file(victim, {'k', 'e', 'e', 'p'});
    ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
    int stops = 0;
    run_binary::constraints limits;
    limits.when_stopped = [&](pid_t) {
        if (++stops != c.swapped_stop) return;
        for (const std::string& name : folder.entries()) {
            if (name.rfind(".laplace_bench-", 0) != 0) continue;
            const fs::path temp = folder.path / name;
            const fs::path link = folder.path / "link";
            fs::create_symlink(victim, link);
            fs::rename(link, temp);
        }
    };
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--device", "standin"});
    const outcome run = run_binary::run(binary, folder.path, args,
                                        {"LAPLACE_BENCH_TEST_STOP_IN_SAVE=1"}, limits);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find(std::string("laplace_bench: ") + c.destination +
                           ": its new version was replaced by another file before the rename\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run_binary::read_file(victim), "keep");
    struct stat target {};
    ASSERT_EQ(stat(victim.c_str(), &target), 0);
    EXPECT_EQ(target.st_mode & 07777, 0600u);
    EXPECT_EQ(target.st_uid, getuid());
    struct stat destination {};
    ASSERT_EQ(lstat((folder.path / c.destination).c_str(), &destination), 0);
    EXPECT_TRUE(S_ISREG(destination.st_mode));
    EXPECT_EQ(run_binary::read_file(folder.path / c.destination), "old");
}

INSTANTIATE_TEST_SUITE_P(
    Saves, TemporaryFileSwapped,
    ::testing::Values(swap_case{"image", {"input.bmp", "edges.bmp"}, 1, "edges.bmp"},
                      swap_case{"json", {"input.bmp", "edges.bmp", "--json", "run.json"}, 2,
                                "run.json"}),
    [](const auto& info) { return std::string(info.param.name); });

// OUTPUT in a folder so deep that the temporary file's full path would pass
// PATH_MAX, though OUTPUT's own does not: the temporary file is named
// relative to its folder, so the run saves.
TEST(DeepFolder, SavesAPathWhoseTemporaryNameWouldPassPathMax) {
    work_folder folder;
    const input_file input = make_input(9, 7, 5);
    run_binary::write_file(folder.path / "input.bmp", input.file);
    // 20 folders of 200 bytes and one of 54: a folder path of 4,074 bytes,
    // made from inside, as their full paths pass PATH_MAX.
    std::vector<std::string> parts(20, std::string(200, 'd'));
    parts.push_back(std::string(54, 'e'));
    std::vector<int> levels{open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    std::string relative;
    for (const std::string& part : parts) {
        ASSERT_EQ(mkdirat(levels.back(), part.c_str(), 0755), 0) << std::strerror(errno);
        levels.push_back(openat(levels.back(), part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_GE(levels.back(), 0);
        relative += (relative.empty() ? "" : "/") + part;
    }
    ASSERT_EQ(relative.size() + sizeof "/.laplace_bench-XXXXXX", 4096u + 1);
    const std::string output = relative + "/e.bmp";
    const outcome run = run_binary::run(binary, folder.path,
                                        {"input.bmp", output, "--device", "standin"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(std::regex_match(run.out, run_binary::timing_lines)) << run.out;
    EXPECT_EQ(unlinkat(levels.back(), "e.bmp", 0), 0);
    // Removed from inside too, which fs::remove_all cannot.
    for (size_t i = parts.size(); i > 0; --i) {
        close(levels[i]);
        EXPECT_EQ(unlinkat(levels[i - 1], parts[i - 1].c_str(), AT_REMOVEDIR), 0);
    }
    close(levels[0]);
}

// Each format refuses, before the passes, a size its header cannot hold,
// saying its limit; nothing is written.
struct size_refusal {
    const char* name;
    int width, height;
    const char* output;
    const char* line;
};

class SizeTheFormatCannotHold : public ::testing::TestWithParam<size_refusal> {};

TEST_P(SizeTheFormatCannotHold, IsRefusedBeforeThePasses) {
    const size_refusal c = GetParam();
    work_folder folder;
    run_binary::write_file(folder.path / "input.bmp", make_input(c.width, c.height, 2).file);
    const outcome run =
        run_binary::run(binary, folder.path, {"input.bmp", c.output, "--device", "standin"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(c.line), std::string::npos) << run.err;
    EXPECT_EQ(sorted_entries(folder), std::vector<std::string>{"input.bmp"});
}

INSTANTIATE_TEST_SUITE_P(
    Formats, SizeTheFormatCannotHold,
    ::testing::Values(
        size_refusal{"tga_wide", 65536, 1, "e.tga",
                     "laplace_bench: e.tga: 65536×1 pixels: a .tga file holds at most 65535 a "
                     "side\n"},
        size_refusal{"sgi_tall", 1, 65536, "e.sgi",
                     "laplace_bench: e.sgi: 1×65536 pixels: a .sgi file holds at most 65535 a "
                     "side\n"},
        size_refusal{"psd_wide", 30001, 1, "e.psd",
                     "laplace_bench: e.psd: 30001×1 pixels: a .psd file holds at most 30000 a "
                     "side\n"},
        size_refusal{"jpeg_wide", 65501, 1, "e.jpg",
                     "laplace_bench: e.jpg: 65501×1 pixels: a .jpg file holds at most 65500 a "
                     "side\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A sweep saves no image, so its JSON may have OUTPUT's default name.
TEST(SweepJson, MayBeNamedLikeTheDefaultOutput) {
    work_folder folder;
    run_binary::write_file(folder.path / "input.bmp", make_input(8, 8, 1).file);
    const outcome run = run_binary::run(
        binary, folder.path,
        {"--sweep", "16x16", "--repeat", "1", "--json", "output.bmp", "--device", "standin"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(nlohmann::json::parse(run_binary::read_file(folder.path / "output.bmp"))
                  .at("exit_status"),
              0);
}

}  // namespace
