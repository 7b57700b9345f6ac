// The call trace: with LAPLACE_BENCH_STANDIN_TRACE=<file>, one line per runtime call is
// appended to the file, written straight to it so that a crash loses none.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/diagnostics.h"
#include "standin/state.h"

namespace cuda_standin::internal {
namespace {

constexpr const char* trace_variable = "LAPLACE_BENCH_STANDIN_TRACE";

void report_trace_failure(const char* path, int error) {
    const std::string what = std::string(trace_variable) + ": " + path;
    report_error(what.c_str(), std::strerror(error));
}

struct TraceFile {
    std::string path;
    int fd = -1;  // -1: no trace
};

// The variable is read once, at first use.
TraceFile& trace_file() {
    static TraceFile file = [] {
        TraceFile opened;
        const char* path = std::getenv(trace_variable);
        if (path == nullptr || *path == '\0') {
            return opened;
        }
        opened.path = path;
        opened.fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (opened.fd < 0) {
            report_trace_failure(path, errno);
        }
        return opened;
    }();
    return file;
}

}  // namespace

void trace(const std::string& line) {
    TraceFile& file = trace_file();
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
            report_trace_failure(file.path.c_str(), count < 0 ? errno : EIO);
            (void)close(file.fd);  // the failure that matters is reported
            file.fd = -1;
            return;
        }
        written += static_cast<size_t>(count);
    }
}

}  // namespace cuda_standin::internal
