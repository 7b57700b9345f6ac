#pragma once

// Runs the laplace_bench binary in a fresh folder and collects what it did.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

extern char** environ;

namespace run_binary {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Fails the test when the file cannot be written whole.
inline void write_file(const fs::path& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.close();
    ASSERT_FALSE(out.fail()) << "cannot write " << path;
}

// What a run that gets as far as both passes prints on stdout, and nothing else.
inline const std::regex timing_lines("CPU TIME: [0-9]+\\.[0-9]{4}\nCUDA time: [0-9]+\\.[0-9]{4}\n");

// The stderr line after them when a figure prints with fewer than three
// significant digits, as the tests' small pictures' always do.
inline const std::string milliseconds_line =
    "laplace_bench: in milliseconds: CPU TIME [0-9.]+ ms, CUDA time [0-9.]+ ms; --report breaks "
    "the "
    "CUDA time down\n";

// A temporary working folder, removed with everything in it.
struct work_folder {
    fs::path path;
    work_folder() {
        std::string name = (fs::temp_directory_path() / "laplace_bench_e2e_XXXXXX").string();
        path = mkdtemp(name.data());
        // Readable by anyone, for runs that drop root.
        fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    }
    ~work_folder() { fs::remove_all(path); }
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(path))
            names.push_back(entry.path().filename());
        return names;
    }
};

struct outcome {
    int status = -1;  // exit status, or 128 + signal
    int signal = 0;   // the signal that ended the child, 0 when it exited
    std::string out;
    std::string err;
};

// Where the child's stdout goes.
enum class stdout_to {
    file,         // a file, read back into outcome::out
    full_device,  // /dev/full: every write fails with ENOSPC
    closed_pipe,  // a pipe nobody reads from any more
    closed,       // no descriptor 1 at all
};

// How the child is held back, for runs that must fail.
struct constraints {
    long file_size_limit = -1;      // RLIMIT_FSIZE in bytes, -1 for none
    bool as_nobody = false;         // drop root, so that mode bits apply
    long address_space_limit = -1;  // RLIMIT_AS in bytes, -1 for none
    long process_limit = -1;        // RLIMIT_NPROC, -1 for none
    uid_t as_user = 0;              // other than 0: drop root to this user id
    stdout_to out = stdout_to::file;
    int ignored_signal = 0;  // started with this signal ignored, as nohup does
    // Called each time the child stops itself; it is continued afterwards.
    std::function<void(pid_t)> when_stopped{};
};

constexpr uid_t nobody = 65534;

// Whether `user` may open `path` for `mode` (R_OK, X_OK, ...): every folder on
// the way must let it through, which a clone under a 0700 home folder does not.
inline bool user_can_reach(uid_t user, const fs::path& path, int mode) {
    const pid_t child = fork();
    if (child == 0) {
        if (setgid(user) != 0 || setuid(user) != 0) _exit(2);
        _exit(access(path.c_str(), mode) == 0 ? 0 : 1);
    }
    int wstatus = 0;
    return child > 0 && waitpid(child, &wstatus, 0) == child && WIFEXITED(wstatus) &&
           WEXITSTATUS(wstatus) == 0;
}

// The binary as `user` can run it: `binary` itself when the user can reach
// it, else a copy in `spare`, a folder of the test's that anyone may enter.
// Empty, with *why set, when neither works.
inline std::string binary_for_user(uid_t user, const std::string& binary, const fs::path& spare,
                                   std::string* why) {
    if (getuid() != 0 || user_can_reach(user, binary, X_OK)) return binary;
    const fs::path copy = spare / fs::path(binary).filename();
    std::error_code error;
    fs::copy_file(binary, copy, fs::copy_options::overwrite_existing, error);
    if (!error)
        fs::permissions(copy,
                        fs::perms::owner_all | fs::perms::group_exec | fs::perms::group_read |
                            fs::perms::others_exec | fs::perms::others_read,
                        error);
    if (!error && user_can_reach(user, copy, X_OK)) return copy.string();
    *why = "user " + std::to_string(user) + " can reach neither " + binary + " nor a copy in " +
           spare.string();
    return std::string();
}

#ifdef LAPLACE_BENCH_EMULATOR
// The ELF machine of `file`, 0 when it is no ELF file.
inline unsigned elf_machine(const std::string& file) {
    unsigned char header[20] = {};
    std::ifstream in(file, std::ios::binary);
    in.read(reinterpret_cast<char*>(header), sizeof header);
    if (!in || header[0] != 0x7f || header[1] != 'E' || header[2] != 'L' || header[3] != 'F')
        return 0;
    return header[18] | header[19] << 8u;  // e_machine, little-endian
}

// A cross build's tests run under an emulator (CMAKE_CROSSCOMPILING_EMULATOR,
// its words joined by "|"), which starts other programs natively: a program
// built for the same machine as the test itself needs the emulator in front
// of it, others (ImageMagick, Python) do not.
inline std::vector<std::string> emulator_for(const std::string& binary) {
    std::vector<std::string> words;
    if (elf_machine(binary) != elf_machine("/proc/self/exe")) return words;
    const std::string joined = LAPLACE_BENCH_EMULATOR;
    for (size_t start = 0, end = 0; end != std::string::npos; start = end + 1) {
        end = joined.find('|', start);
        words.push_back(joined.substr(start, end - start));
    }
    return words;
}
#else
inline std::vector<std::string> emulator_for(const std::string& /*binary*/) { return {}; }
#endif

// Runs `binary` with `args`, with `folder` as its working directory and
// `extra_env` ("NAME=value") added to the environment; stdout and stderr go
// to files outside the folder.
inline outcome run(const std::string& binary, const fs::path& folder,
                   const std::vector<std::string>& args = {},
                   const std::vector<std::string>& extra_env = {}, constraints limits = {}) {
    const fs::path out_file = folder.string() + ".stdout";
    const fs::path err_file = folder.string() + ".stderr";
    std::vector<std::string> env_strings(extra_env);
    for (char** e = environ; *e != nullptr; ++e) env_strings.emplace_back(*e);
    std::vector<char*> env;
    env.reserve(env_strings.size() + 1);
    for (std::string& s : env_strings) env.push_back(s.data());
    env.push_back(nullptr);

    // The read end is closed before the child exists: nobody will ever read.
    int pipe_ends[2] = {-1, -1};
    if (limits.out == stdout_to::closed_pipe && (pipe(pipe_ends) != 0 || close(pipe_ends[0]) != 0))
        return outcome{};

    std::vector<std::string> command = emulator_for(binary);
    command.push_back(binary);
    command.insert(command.end(), args.begin(), args.end());

    outcome result;
    const pid_t child = fork();
    if (child == 0) {
        int out = -1;
        switch (limits.out) {
            case stdout_to::file:
                out = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                break;
            case stdout_to::full_device:
                out = open("/dev/full", O_WRONLY);
                break;
            case stdout_to::closed_pipe:
                out = pipe_ends[1];
                break;
            case stdout_to::closed:
                break;
        }
        const int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err < 0 || dup2(err, 2) < 0) _exit(127);
        if (limits.out == stdout_to::closed ? close(1) != 0 : out < 0 || dup2(out, 1) < 0)
            _exit(127);
        for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
            const bool ignored = signal_number == limits.ignored_signal;
            if (std::signal(signal_number, ignored ? SIG_IGN : SIG_DFL) == SIG_ERR) _exit(127);
        }
        const std::pair<int, long> rlimits[] = {{RLIMIT_FSIZE, limits.file_size_limit},
                                                {RLIMIT_AS, limits.address_space_limit},
                                                {RLIMIT_NPROC, limits.process_limit}};
        for (const auto& [resource, value] : rlimits) {
            const rlimit limit{static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
            if (value >= 0 && setrlimit(resource, &limit) != 0) _exit(127);
        }
        const uid_t user = limits.as_user != 0 ? limits.as_user : limits.as_nobody ? nobody : 0;
        if (user != 0 && getuid() == 0 && (setgid(user) != 0 || setuid(user) != 0)) _exit(127);
        if (chdir(folder.c_str()) != 0) _exit(127);
        std::vector<char*> argv;
        for (std::string& word : command) argv.push_back(word.data());
        argv.push_back(nullptr);
        execve(argv[0], argv.data(), env.data());
        _exit(127);
    }
    if (pipe_ends[1] >= 0) close(pipe_ends[1]);
    int wstatus = 0;
    while (waitpid(child, &wstatus, WUNTRACED) == child && WIFSTOPPED(wstatus)) {
        if (limits.when_stopped) limits.when_stopped(child);
        kill(child, SIGCONT);
    }
    result.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    result.out = read_file(out_file);
    result.err = read_file(err_file);
    fs::remove(out_file);
    fs::remove(err_file);
    return result;
}

#ifdef MAKE_SAMPLE_BINARY
// The project's sample image, drawn into `folder` as input.bmp.
inline void draw_sample(const fs::path& folder) {
    const outcome drawn = run(MAKE_SAMPLE_BINARY, folder, {"input.bmp"});
    ASSERT_EQ(drawn.status, 0) << drawn.err;
}
#endif

// Pixels of a bottom-up 24-bit BMP with a 54-byte header (what the program
// writes), top row first, three bytes per pixel in file order.
inline bool read_bmp24(const std::string& file, int* width, int* height,
                       std::vector<unsigned char>* pixels) {
    if (file.size() < 54 || file[0] != 'B' || file[1] != 'M') return false;
    auto u32 = [&](size_t at) {
        return static_cast<uint32_t>(static_cast<unsigned char>(file[at])) |
               static_cast<uint32_t>(static_cast<unsigned char>(file[at + 1])) << 8 |
               static_cast<uint32_t>(static_cast<unsigned char>(file[at + 2])) << 16 |
               static_cast<uint32_t>(static_cast<unsigned char>(file[at + 3])) << 24;
    };
    *width = static_cast<int>(u32(18));
    *height = static_cast<int>(u32(22));
    const size_t offset = u32(10);
    const size_t row = (3 * static_cast<size_t>(*width) + 3) / 4 * 4;
    if ((file[28] != 24) || *width <= 0 || *height <= 0 || file.size() < offset + row * *height)
        return false;
    pixels->assign(3 * static_cast<size_t>(*width) * *height, 0);
    const size_t row_bytes = 3 * static_cast<size_t>(*width);
    for (int y = 0; y < *height; ++y) {
        const char* src = &file[offset + row * static_cast<size_t>(*height - 1 - y)];
        std::copy(src, src + row_bytes, pixels->data() + row_bytes * static_cast<size_t>(y));
    }
    return true;
}

}  // namespace run_binary
