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
#include <cstring>

#include "common/diagnostics.h"
#include "common/test_hooks.h"

namespace {

// The temporary file a signal must not leave behind: its folder's descriptor
// and its name there. Both are written only while `temp_armed` is false; the
// handler reads them only while true.
int pending_folder = -1;
char pending_name[NAME_MAX + 1];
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
    if (temp_armed.load()) unlinkat(pending_folder, pending_name, 0);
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

bool fail(const std::string& path, const std::string& why) {
    report_error(path.c_str(), why.c_str());
    return false;
}

// Removes the new file, then reports `why` under its target.
bool discard_and_fail(file_beside* file, const std::string& why) {
    discard_file_beside(file);
    return fail(file->path, why);
}

// The replaced file's mode, owner and group, as careful in-place editors
// keep them: a private file must not come back world-readable. The owner
// and group only where the process may set them. A new file gets the mode
// any new file gets. Looked up in the folder without following a link: a
// link put there since the checks lends the new file nothing.
bool take_attributes(const file_beside& file, std::string* why) {
    struct stat old {};
    mode_t mode = 0;
    if (fstatat(file.folder, name_of(file.path).c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(old.st_mode)) {
        mode = old.st_mode & 07777;
        if (fchown(file.fd, old.st_uid, old.st_gid) != 0)
            static_cast<void>(fchown(file.fd, static_cast<uid_t>(-1), old.st_gid));
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    // After fchown, which clears the set-user-ID and set-group-ID bits.
    if (fchmod(file.fd, mode) == 0) return true;
    *why = std::string("cannot set the mode of its new version: ") + std::strerror(errno);
    return false;
}

}  // namespace

std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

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

bool create_file_beside(const std::string& path, file_beside* file) {
    *file = file_beside{};
    file->path = path;
    const char* why = nullptr;
    if (!install_cleanup_handlers(&why)) {
        return fail(path, std::string("cannot set up removal on a signal: ") + why);
    }
    file->folder = open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (file->folder < 0) {
        return fail(path, std::string("cannot open its folder: ") + std::strerror(errno));
    }
    // Names are tried until one is free; the handler knows each before it
    // can exist, so there is no moment when the file exists unknown to it.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = ".laplace_bench-" + random_suffix();
        pending_folder = file->folder;
        std::memcpy(pending_name, name.c_str(), name.size() + 1);
        temp_armed.store(true);
        // Private while it is written; it gets its final mode before the
        // rename. O_EXCL: a link already at that name is not followed.
        file->fd = openat(file->folder, name.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (file->fd >= 0) {
            file->name = name;
            test_stop_in_save();
            return true;
        }
        const int open_errno = errno;
        temp_armed.store(false);
        if (open_errno != EEXIST) {
            close(file->folder);
            file->folder = -1;
            return fail(path, std::string("cannot create a file beside it: ") +
                                  std::strerror(open_errno));
        }
    }
    close(file->folder);
    file->folder = -1;
    return fail(path, "cannot create a file beside it: every temporary name tried was taken");
}

void discard_file_beside(file_beside* file) {
    if (file->folder >= 0 && temp_armed.load()) unlinkat(file->folder, file->name.c_str(), 0);
    temp_armed.store(false);
    if (file->fd >= 0) close(file->fd);
    if (file->folder >= 0) close(file->folder);
    file->fd = -1;
    file->folder = -1;
}

bool move_into_place(file_beside* file) {
    std::string why;
    if (!take_attributes(*file, &why)) return discard_and_fail(file, why);
    struct stat written {};
    if (fstat(file->fd, &written) != 0) return discard_and_fail(file, std::strerror(errno));
    const int closed = close(file->fd);
    file->fd = -1;
    if (closed != 0) return discard_and_fail(file, std::strerror(errno));
    // Renaming goes by name: make sure the name is still this file's.
    struct stat entry {};
    if (fstatat(file->folder, file->name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 ||
        entry.st_dev != written.st_dev || entry.st_ino != written.st_ino) {
        // Not this program's file any more: left where it is.
        temp_armed.store(false);
        discard_file_beside(file);
        return fail(file->path, "its new version was replaced by another file before the rename");
    }
    if (renameat(file->folder, file->name.c_str(), file->folder, name_of(file->path).c_str()) !=
        0) {
        return discard_and_fail(file, std::strerror(errno));
    }
    // Only now: a signal before the rename still finds the name to remove.
    temp_armed.store(false);
    discard_file_beside(file);
    return true;
}

bool write_file_atomically(const std::string& path, const std::string& content) {
    file_beside file;
    if (!create_file_beside(path, &file)) return false;
    int write_errno = 0;
    if (!write_all(file.fd, content.data(), content.size(), &write_errno)) {
        return discard_and_fail(&file, std::strerror(write_errno));
    }
    return move_into_place(&file);
}
