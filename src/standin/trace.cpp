// The call trace: with LAPLACE_BENCH_STANDIN_TRACE=<file>, one line per runtime call is
// appended to the file, written straight to it so that a crash loses none. A testing aid, in
// the test build only (common/test_hooks.h); even there it appends only to a regular file
// named without a link at its end, and never waits for a FIFO's reader.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/diagnostics.h"
#include "common/test_hooks.h"
#include "standin/state.h"

namespace cuda_standin::internal {
namespace {

constexpr const char* trace_variable = "LAPLACE_BENCH_STANDIN_TRACE";

void report_trace_failure(const char* path, const char* why) {
    const std::string what = std::string(trace_variable) + ": " + path;
    report_error(what.c_str(), why);
}

// Why the trace may not be written into the file open at `fd`, or nullptr:
// only a regular file of one name, so that it cannot grow a file of the run's
// under another name.
const char* refusal_of(int fd) {
    struct stat info {};
    if (fstat(fd, &info) != 0) return std::strerror(errno);
    if (!S_ISREG(info.st_mode)) return "not a regular file";
    if (info.st_nlink > 1) return "has another name, a hard link, which is not written through";
    return nullptr;
}

struct trace_sink {
    std::string path;
    int fd = -1;  // -1: no trace
};

// The variable is read once, at first use.
trace_sink& trace_file() {
    static trace_sink file = [] {
        trace_sink opened;
        const char* path = test_standin_trace();
        if (path == nullptr) {
            return opened;
        }
        opened.path = path;
        opened.fd =
            open(path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
        if (opened.fd < 0) {
            report_trace_failure(path, errno == ELOOP ? "a symbolic link, which is not followed"
                                                      : std::strerror(errno));
            return opened;
        }
        if (const char* refusal = refusal_of(opened.fd)) {
            report_trace_failure(path, refusal);
            (void)close(opened.fd);  // the refusal is what is reported
            opened.fd = -1;
        }
        return opened;
    }();
    return file;
}

}  // namespace

void trace(const std::string& line) {
    trace_sink& file = trace_file();
    if (file.fd < 0) {
        return;
    }
    // One write per line: O_APPEND keeps lines whole even if another process shares the file.
    const std::string text = line + '\n';
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t count = write(file.fd, text.data() + written, text.size() - written);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            // Reported once; the run goes on without the trace.
            report_trace_failure(file.path.c_str(), std::strerror(count < 0 ? errno : EIO));
            (void)close(file.fd);  // the failure that matters is reported
            file.fd = -1;
            return;
        }
        written += static_cast<size_t>(count);
    }
}

}  // namespace cuda_standin::internal
