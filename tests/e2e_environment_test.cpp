// The binary in a hostile environment: a signal while the output is being
// saved, a stdout nobody can write to, worker threads that cannot start, an
// injected fault that never fires, testing aids set where users run it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include <csignal>
#include <regex>
#include <string>
#include <vector>

#include "bmp_bytes.h"
#include "e2e_input.h"
#include "frame_fixture.h"
#include "run_binary.h"

namespace {

using e2e_input::expect_saved;
using e2e_input::input_file;
using e2e_input::make_input;
using run_binary::constraints;
using run_binary::outcome;
using run_binary::stdout_to;
using run_binary::work_folder;

const std::string binary = LAPLACE_BENCH_BINARY;
const std::string installed_binary = LAPLACE_BENCH_INSTALLED_BINARY;

bool has_temporary_file(const work_folder& folder) {
    for (const std::string& name : folder.entries()) {
        if (name.rfind(".laplace_bench-", 0) == 0) return true;
    }
    return false;
}

// The process stops itself once the temporary output exists; the test sends
// the signal then. The file goes, the old output stays, and the process dies
// of the signal. A signal it was started with ignored does nothing.
struct signal_case {
    const char* name;
    int signal;
    bool ignored;
};

class SignalDuringSave : public ::testing::TestWithParam<signal_case> {};

TEST_P(SignalDuringSave, LeavesNoTemporaryFile) {
    const signal_case c = GetParam();
    work_folder folder;
    const input_file input = make_input(30, 20, 7);
    run_binary::write_file(folder.path / "input.bmp", input.file);
    run_binary::write_file(folder.path / "output.bmp", {'o', 'l', 'd'});
    bool temporary_existed = false;
    constraints limits;
    limits.ignored_signal = c.ignored ? c.signal : 0;
    limits.when_stopped = [&](pid_t child) {
        temporary_existed = has_temporary_file(folder);
        kill(child, c.signal);
    };
    const outcome run =
        run_binary::run(binary, folder.path, {}, {"LAPLACE_BENCH_TEST_STOP_IN_SAVE=1"}, limits);
    EXPECT_TRUE(temporary_existed);
    if (c.ignored) {
        EXPECT_EQ(run.status, 0) << run.err;
        expect_saved(folder, input);
    } else {
        EXPECT_EQ(run.signal, c.signal) << "status " << run.status << ": " << run.err;
        EXPECT_EQ(run_binary::read_file(folder.path / "output.bmp"), "old");
    }
    EXPECT_EQ(folder.entries().size(), 2u) << ::testing::PrintToString(folder.entries());
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalDuringSave,
                         ::testing::Values(signal_case{"interrupt", SIGINT, false},
                                           signal_case{"terminate", SIGTERM, false},
                                           signal_case{"hangup", SIGHUP, false},
                                           signal_case{"hangup_ignored", SIGHUP, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Stdout that cannot take the timing lines: one line on stderr, exit 1, and
// the image saved all the same, whatever the cause.
struct stdout_case {
    const char* name;
    stdout_to out;
    const char* why;
};

class UnwritableStdout : public ::testing::TestWithParam<stdout_case> {};

TEST_P(UnwritableStdout, IsOneLineAndExitOne) {
    const stdout_case c = GetParam();
    work_folder folder;
    const input_file input = make_input(17, 9, 7);
    run_binary::write_file(folder.path / "input.bmp", input.file);
    constraints limits;
    limits.out = c.out;
    const outcome run = run_binary::run(binary, folder.path, {}, {}, limits);
    EXPECT_EQ(run.status, 1) << run.err;
    const std::string line =
        std::string("laplace_bench: standard output: the timing lines could not be written: ") +
        c.why + "\n";
    const size_t at = run.err.find(line);
    EXPECT_NE(at, std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("standard output", at + line.size()), std::string::npos) << run.err;
    expect_saved(folder, input);
    EXPECT_EQ(folder.entries().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Causes, UnwritableStdout,
    ::testing::Values(stdout_case{"full_device", stdout_to::full_device, "No space left on device"},
                      stdout_case{"closed_pipe", stdout_to::closed_pipe, "Broken pipe"},
                      stdout_case{"closed_descriptor", stdout_to::closed, "Bad file descriptor"}),
    [](const auto& info) { return std::string(info.param.name); });

// Worker threads held back by a limit or an absurd stack size: a notice, and
// the run completes on the threads that could start. Four are asked for, so
// there are workers to hold back on any machine. The streamed pass runs its
// kernels on threads of its own, which must keep to the same limit.
struct thread_case {
    const char* name;
    std::vector<std::string> env;
    constraints limits;
    const char* streams = "1";
};

// A user id of its own: the process limit counts every process of the user.
uid_t fresh_user() { return static_cast<uid_t>(40000 + getpid() % 20000); }

constraints limited(long address_space, long processes, uid_t user) {
    constraints limits;
    limits.address_space_limit = address_space;
    limits.process_limit = processes;
    limits.as_user = user;
    return limits;
}

class HeldBackThreads : public ::testing::TestWithParam<thread_case> {};

TEST_P(HeldBackThreads, RunOnFewerWithANotice) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "an address-space limit cannot hold a sanitizer's shadow memory";
#endif
    const thread_case c = GetParam();
    work_folder folder;
    const input_file input = make_input(64, 48, 7);
    run_binary::write_file(folder.path / "input.bmp", input.file);
    // Writable by the user the run drops to (only root can drop to another),
    // who must reach the binary and the input.
    work_folder spare;
    std::string runnable = binary;
    if (c.limits.as_user != 0 && getuid() == 0) {
        ASSERT_EQ(chown(folder.path.c_str(), c.limits.as_user, 0), 0);
        std::string why;
        runnable = run_binary::binary_for_user(c.limits.as_user, binary, spare.path, &why);
        if (runnable.empty()) GTEST_SKIP() << why;
        if (!run_binary::user_can_reach(c.limits.as_user, folder.path / "input.bmp", R_OK))
            GTEST_SKIP() << "user " << c.limits.as_user << " cannot read " << folder.path;
    }
    std::vector<std::string> env = c.env;
    env.emplace_back("OMP_NUM_THREADS=4");
    const outcome run = run_binary::run(
        runnable, folder.path, {"--device", "standin", "--streams", c.streams}, env, c.limits);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(std::regex_match(run.out, run_binary::timing_lines)) << run.out;
    EXPECT_TRUE(std::regex_search(
        run.err, std::regex("^laplace_bench: worker threads: only [1-3] of 4 could start \\(.+\\); "
                            "running on [1-3]\n")))
        << run.err;
    EXPECT_EQ(run.err.find("libgomp"), std::string::npos) << run.err;
    expect_saved(folder, input);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, HeldBackThreads,
    ::testing::Values(
        thread_case{"stack_size_absurd", {"OMP_STACKSIZE=100G"}, {}},
        thread_case{"stack_size_absurd_on_streams", {"OMP_STACKSIZE=100G"}, {}, "4"},
        thread_case{"process_limit", {}, limited(-1, 2, fresh_user())},
        thread_case{"address_space_limit", {"OMP_STACKSIZE=64M"}, limited(200L << 20, -1, 0)}),
    [](const auto& info) { return std::string(info.param.name); });

// An absurd thread count is capped at a few threads per processor, with one
// notice, instead of starting as many as the host allows.
TEST(HeldBackThreads, AbsurdCountIsCappedWithOneNotice) {
    work_folder folder;
    const input_file input = make_input(40, 30, 7);
    run_binary::write_file(folder.path / "input.bmp", input.file);
    const outcome run = run_binary::run(binary, folder.path, {"--device", "standin"},
                                        {"OMP_NUM_THREADS=100000"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(std::regex_match(run.out, run_binary::timing_lines)) << run.out;
    const std::regex notice(
        "laplace_bench: worker threads: 100000 asked for, more than 4 for each of the [0-9]+ "
        "processors this process may run on; running on [0-9]+\n");
    std::smatch found;
    ASSERT_TRUE(std::regex_search(run.err, found, notice)) << run.err;
    EXPECT_FALSE(std::regex_search(found.suffix().str(), notice)) << run.err;
    expect_saved(folder, input);
}

// The workers' stacks fit at start-up, but not beside the frames of a large
// image: the memory check must count them, or the runtime dies starting the
// workers after the first timing line.
TEST(HeldBackThreads, StacksCountInTheMemoryCheck) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "an address-space limit cannot hold a sanitizer's shadow memory";
#endif
    work_folder folder;
    run_binary::write_file(folder.path / "input.bmp", make_input(2500, 2500, 7).file);
    const outcome run =
        run_binary::run(binary, folder.path, {"--device", "standin"},
                        {"OMP_NUM_THREADS=4", "OMP_STACKSIZE=64M"}, limited(250L << 20, -1, 0));
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("laplace_bench: padded frames: "), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("libgomp"), std::string::npos) << run.err;
}

// A stand-in fault the run never reaches: the run itself succeeds, but the
// fault is named and the exit status is 1.
struct unfired_case {
    const char* name;
    const char* setting;
    std::vector<std::string> args;
    const char* line;
};

class UnfiredFault : public ::testing::TestWithParam<unfired_case> {};

TEST_P(UnfiredFault, IsReportedWithExitOne) {
    const unfired_case c = GetParam();
    work_folder folder;
    const input_file input = make_input(12, 10, 7);
    run_binary::write_file(folder.path / "input.bmp", input.file);
    std::vector<std::string> args{"--device", "standin"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const outcome run = run_binary::run(binary, folder.path, args,
                                        {std::string("LAPLACE_BENCH_STANDIN_FAULT=") + c.setting});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_TRUE(std::regex_match(run.out, run_binary::timing_lines)) << run.out;
    EXPECT_NE(
        run.err.find(std::string("laplace_bench: LAPLACE_BENCH_STANDIN_FAULT: ") + c.line + "\n"),
        std::string::npos)
        << run.err;
    expect_saved(folder, input);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, UnfiredFault,
    ::testing::Values(unfired_case{"call_never_made",
                                   "cudaMemcpyFromSymbol",
                                   {},
                                   "cudaMemcpyFromSymbol#1 never fired: the run made no such call"},
                      // The copies, whose count the repetitions fix: an upload
                      // and a download each (launches depend on the kernel's
                      // own time, through the batch that times it alone).
                      unfired_case{"occurrence_past_the_last",
                                   "cudaMemcpy#7",
                                   {"--repeat", "2"},
                                   "cudaMemcpy#7 never fired: the run made 6 such calls"}),
    [](const auto& info) { return std::string(info.param.name); });

// The program as installed has no testing aids: with every one of them set,
// even the trace pointed at INPUT, it neither stops nor fails nor writes
// anywhere but OUTPUT.
TEST(InstalledProgram, IgnoresEveryTestingAid) {
    work_folder folder;
    const input_file input = make_input(14, 9, 3);
    run_binary::write_file(folder.path / "input.bmp", input.file);
    int stops = 0;
    constraints limits;
    limits.when_stopped = [&](pid_t) { ++stops; };
    const outcome run = run_binary::run(
        installed_binary, folder.path, {"--device", "standin"},
        {"LAPLACE_BENCH_TEST_STOP_IN_SAVE=1", "LAPLACE_BENCH_TEST_STOP_IN_READ=",
         "LAPLACE_BENCH_STANDIN_FAULT=cudaMalloc", "LAPLACE_BENCH_STANDIN_TRACE=input.bmp"},
        limits);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(stops, 0);
    EXPECT_EQ(run_binary::read_file(folder.path / "input.bmp"),
              std::string(input.file.begin(), input.file.end()));
    expect_saved(folder, input);
}

// In the test build, an empty setting is no setting.
TEST(TestBuild, EmptyFaultSettingIsNone) {
    work_folder folder;
    const input_file input = make_input(6, 5, 2);
    run_binary::write_file(folder.path / "input.bmp", input.file);
    const outcome run = run_binary::run(binary, folder.path, {"--device", "standin"},
                                        {"LAPLACE_BENCH_STANDIN_FAULT="});
    EXPECT_EQ(run.status, 0) << run.err;
    expect_saved(folder, input);
}

// The trace, even in the test build, appends only to a regular file named
// without a link, and never waits for a FIFO's reader: the run goes on
// without it, saying why, and INPUT is untouched.
struct trace_case {
    const char* name;
    void (*prepare)(const run_binary::fs::path& folder);
    const char* why;
};

class TraceRefused : public ::testing::TestWithParam<trace_case> {};

TEST_P(TraceRefused, RunGoesOnWithoutIt) {
    const trace_case c = GetParam();
    work_folder folder;
    const input_file input = make_input(7, 6, 4);
    run_binary::write_file(folder.path / "input.bmp", input.file);
    c.prepare(folder.path);
    // A run blocked on the FIFO would never end: bounded here.
    std::future<outcome> running = std::async(std::launch::async, [&] {
        return run_binary::run(binary, folder.path, {"--device", "standin"},
                               {"LAPLACE_BENCH_STANDIN_TRACE=trace"});
    });
    if (running.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        // Release it by reading, then fail.
        const int reader = open((folder.path / "trace").c_str(), O_RDONLY | O_NONBLOCK);
        running.wait();
        if (reader >= 0) close(reader);
        FAIL() << "the run waited for the trace's reader";
    }
    const outcome run = running.get();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find(std::string("laplace_bench: LAPLACE_BENCH_STANDIN_TRACE: trace: ") +
                           c.why + "\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run_binary::read_file(folder.path / "input.bmp"),
              std::string(input.file.begin(), input.file.end()));
    expect_saved(folder, input);
}

INSTANTIATE_TEST_SUITE_P(
    Traces, TraceRefused,
    ::testing::Values(
        trace_case{"link_to_input",
                   [](const run_binary::fs::path& folder) {
                       run_binary::fs::create_symlink("input.bmp", folder / "trace");
                   },
                   "a symbolic link, which is not followed"},
        trace_case{"hard_link_to_input",
                   [](const run_binary::fs::path& folder) {
                       run_binary::fs::create_hard_link(folder / "input.bmp", folder / "trace");
                   },
                   "has another name, a hard link, which is not written through"},
        trace_case{"fifo_without_reader",
                   [](const run_binary::fs::path& folder) {
                       ASSERT_EQ(mkfifo((folder / "trace").c_str(), 0644), 0);
                   },
                   "No such device or address"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
