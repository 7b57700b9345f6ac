/*
 * Replaces a file's content so that the target path never holds a partial write.
 * write_file_atomically gets a temporary file in the target's folder from create_file_beside,
 * writes all the content into it, then move_into_place renames it over the target. On any failure
 * the error is reported through report_error under the target's path, the temporary is unlinked,
 * and false is returned.
 */
#include "atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "diagnostics.h"

namespace {

// The temporary must sit in the target's folder so that rename can replace the target in one step:
// "a/b.bmp" gives "a", "/b.bmp" gives "/", and "b.bmp" gives ".".
std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool fail(const std::string& path, const char* why) {
    report_error(path.c_str(), why);
    return false;
}

}  // namespace

bool create_file_beside(const std::string& path, std::string* temp) {
    std::string name = folder_of(path) + "/.laplace_bench-XXXXXX";
    // mkstemp rewrites the XXXXXX in place, which is why name is a mutable copy.
    const int fd = mkstemp(&name[0]);
    if (fd < 0) {
        return fail(
            path, (std::string("cannot create a file beside it: ") + std::strerror(errno)).c_str());
    }
    // mkstemp makes the file private; give it the mode a plain new file gets.
    const mode_t mask = umask(0);
    umask(mask);
    const bool prepared = fchmod(fd, 0666 & ~mask) == 0;
    const int prepare_errno = errno;
    close(fd);
    if (!prepared) {
        unlink(name.c_str());
        return fail(path, std::strerror(prepare_errno));
    }
    *temp = name;
    return true;
}

bool move_into_place(const std::string& temp, const std::string& path) {
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        const int rename_errno = errno;
        unlink(temp.c_str());
        return fail(path, std::strerror(rename_errno));
    }
    return true;
}

bool write_file_atomically(const std::string& path, const std::string& content) {
    std::string temp;
    if (!create_file_beside(path, &temp)) return false;
    // Reopened because create_file_beside closed its descriptor after setting the mode.
    const int fd = open(temp.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    bool written = fd >= 0;
    int write_errno = errno;
    // write may store fewer bytes than asked, so this loops on the remainder; EINTR retries, and a
    // zero-byte write counts as EIO.
    for (size_t done = 0; written && done < content.size();) {
        const ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            write_errno = n < 0 ? errno : EIO;
            written = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    // A failed close fails the write too, unless an earlier error already set write_errno.
    if (fd >= 0 && close(fd) != 0 && written) {
        write_errno = errno;
        written = false;
    }
    if (!written) {
        unlink(temp.c_str());
        return fail(path, std::strerror(write_errno));
    }
    return move_into_place(temp, path);
}
