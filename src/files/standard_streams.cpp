/*
 * Keeps the standard descriptors occupied and records stdout write failures so they can be
 * reported later. guard_standard_streams must run before any file is opened: it ignores SIGPIPE
 * and fills closed descriptors 0 to 2 with /dev/null. print_stdout_line flushes each line and
 * keeps the first errno in stdout_errno, which stdout_failure turns into a message.
 */
#include "files/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/diagnostics.h"

namespace {

int stdout_errno = 0;

// Occupies `fd` with /dev/null when it is closed.
bool fill_if_closed(int fd, int flags) {
    // Only EBADF from fcntl marks a closed descriptor; any other result leaves fd alone.
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) return true;
    const int placeholder = open("/dev/null", flags);
    if (placeholder < 0) return false;
    // Lower descriptors are open by now, so the lowest free one is `fd`.
    if (placeholder == fd) return true;
    const bool moved = dup2(placeholder, fd) == fd;
    close(placeholder);
    return moved;
}

}  // namespace

bool guard_standard_streams() {
    if (std::signal(SIGPIPE, SIG_IGN) == SIG_ERR) {
        report_error("SIGPIPE", std::strerror(errno));
        return false;
    }
    const int flags[] = {O_RDONLY, O_RDONLY, O_WRONLY};
    // Filling in ascending order is what lets open return fd itself.
    for (int fd = 0; fd < 3; ++fd) {
        if (!fill_if_closed(fd, flags[fd])) {
            const int open_errno = errno;
            report_error("/dev/null",
                         (std::string("cannot stand in for a closed standard descriptor: ") +
                          std::strerror(open_errno))
                             .c_str());
            return false;
        }
    }
    return true;
}

void print_stdout_line(const char* format, ...) {
    errno = 0;
    va_list args;
    va_start(args, format);
    const bool written = std::vprintf(format, args) >= 0 && std::fflush(stdout) == 0;
    va_end(args);
    // EIO stands in when the failure left errno unset.
    if (!written && stdout_errno == 0) stdout_errno = errno != 0 ? errno : EIO;
}

const char* stdout_failure() {
    // stdio's error flag also catches failures from writes that no check here saw.
    if (stdout_errno == 0 && std::ferror(stdout)) stdout_errno = EIO;
    return stdout_errno != 0 ? std::strerror(stdout_errno) : nullptr;
}
