#include "files/atomic_file.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/diagnostics.h"

namespace {

// The temporary file a signal must not leave behind. The name is written
// only while `temp_armed` is false; the handler reads it only while true.
char pending_temp[PATH_MAX];
std::atomic<bool> temp_armed{false};
static_assert(std::atomic<bool>::is_always_lock_free, "read from a signal handler");

constexpr int cleanup_signals[] = {SIGINT, SIGTERM, SIGHUP};

// The thread that writes the temporary file. The handler runs there, so
// that the file cannot be written again, and so created anew, between its
// removal and the end of the process.
pthread_t writing_thread;

extern "C" void remove_temp_and_die(int signal_number) {
    if (!pthread_equal(pthread_self(), writing_thread)) {
        const int saved_errno = errno;
        pthread_kill(writing_thread, signal_number);
        errno = saved_errno;
        return;
    }
    if (temp_armed.load()) unlink(pending_temp);
    // Die of the signal itself, so that the parent sees the conventional
    // status. It stays blocked until the handler returns, then kills.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigaction(signal_number, &default_action, nullptr);
    raise(signal_number);
}

bool install_cleanup_handlers(const char** why) {
    static bool installed = false;
    writing_thread = pthread_self();
    if (installed) return true;
    struct sigaction cleanup {};
    cleanup.sa_handler = remove_temp_and_die;
    cleanup.sa_flags = SA_RESTART;
    sigemptyset(&cleanup.sa_mask);
    for (const int signal_number : cleanup_signals) sigaddset(&cleanup.sa_mask, signal_number);
    for (const int signal_number : cleanup_signals) {
        struct sigaction old {};
        if (sigaction(signal_number, nullptr, &old) != 0) {
            *why = std::strerror(errno);
            return false;
        }
        // Started with the signal ignored (nohup, a background job): keep it so.
        if (old.sa_handler == SIG_IGN) continue;
        if (sigaction(signal_number, &cleanup, nullptr) != 0) {
            *why = std::strerror(errno);
            return false;
        }
    }
    installed = true;
    return true;
}

std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Six letters or digits for a temporary name, different on each call.
std::string random_suffix() {
    static uint64_t state = 0;
    if (state == 0) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        state = (static_cast<uint64_t>(now.tv_nsec) ^ static_cast<uint64_t>(now.tv_sec) << 30 ^
                 static_cast<uint64_t>(getpid()) << 20) |
                1;
    }
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string suffix;
    for (int i = 0; i < 6; ++i) {
        // xorshift64
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        suffix.push_back(letters[state % (sizeof letters - 1)]);
    }
    return suffix;
}

bool fail(const std::string& path, const char* why) {
    report_error(path.c_str(), why);
    return false;
}

// The replaced file's mode, owner and group, as careful in-place editors
// keep them: a private file must not come back world-readable. The owner
// and group only where the process may set them. A new file gets the mode
// any new file gets.
bool take_attributes_of(const std::string& temp, const std::string& path) {
    struct stat old {};
    mode_t mode = 0;
    if (stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        mode = old.st_mode & 07777;
        if (chown(temp.c_str(), old.st_uid, old.st_gid) != 0)
            static_cast<void>(chown(temp.c_str(), static_cast<uid_t>(-1), old.st_gid));
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    // After chown, which clears the set-user-ID and set-group-ID bits.
    if (chmod(temp.c_str(), mode) == 0) return true;
    const int chmod_errno = errno;
    discard_file_beside(temp);
    return fail(path, (std::string("cannot set the mode of its new version: ") +
                       std::strerror(chmod_errno))
                          .c_str());
}

// Testing aid: stops the process once the temporary file exists, so that a
// test can send it a signal at exactly this point.
void stop_if_testing() {
    if (std::getenv("LAPLACE_BENCH_TEST_STOP_IN_SAVE") != nullptr) raise(SIGSTOP);
}

}  // namespace

bool write_all(int fd, const char* data, size_t size, int* write_errno) {
    for (size_t done = 0; done < size;) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *write_errno = n < 0 ? errno : EIO;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool create_file_beside(const std::string& path, std::string* temp) {
    const char* why = nullptr;
    if (!install_cleanup_handlers(&why)) {
        return fail(path, (std::string("cannot set up removal on a signal: ") + why).c_str());
    }
    const std::string folder = folder_of(path);
    if (folder.size() + sizeof "/.laplace_bench-XXXXXX" > sizeof pending_temp) {
        return fail(path, std::strerror(ENAMETOOLONG));
    }
    // Names are tried until one is free; the handler knows each before it
    // can exist, so there is no moment when the file exists unknown to it.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = folder + "/.laplace_bench-" + random_suffix();
        std::memcpy(pending_temp, name.c_str(), name.size() + 1);
        temp_armed.store(true);
        // Private while it is written; it gets its final mode before the rename.
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            close(fd);
            *temp = name;
            stop_if_testing();
            return true;
        }
        const int open_errno = errno;
        temp_armed.store(false);
        if (open_errno != EEXIST) {
            return fail(
                path, (std::string("cannot create a file beside it: ") + std::strerror(open_errno))
                          .c_str());
        }
    }
    return fail(path, "cannot create a file beside it: every temporary name tried was taken");
}

void discard_file_beside(const std::string& temp) {
    unlink(temp.c_str());
    temp_armed.store(false);
}

bool move_into_place(const std::string& temp, const std::string& path) {
    if (!take_attributes_of(temp, path)) return false;
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        const int rename_errno = errno;
        discard_file_beside(temp);
        return fail(path, std::strerror(rename_errno));
    }
    // Only now: a signal before the rename still finds the name to remove.
    temp_armed.store(false);
    return true;
}

bool write_file_atomically(const std::string& path, const std::string& content) {
    std::string temp;
    if (!create_file_beside(path, &temp)) return false;
    const int fd = open(temp.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    int write_errno = errno;
    bool written = fd >= 0 && write_all(fd, content.data(), content.size(), &write_errno);
    if (fd >= 0 && close(fd) != 0 && written) {
        write_errno = errno;
        written = false;
    }
    if (!written) {
        discard_file_beside(temp);
        return fail(path, std::strerror(write_errno));
    }
    return move_into_place(temp, path);
}
