/*
 * Decides how a path given for output is to be written, then writes it. check_destination stats
 * the path, or takes stdout for "-", refuses folders, sockets and block devices, and sorts the
 * rest into a new file, a regular file or a stream. For files it follows links to their target and
 * checks that the target's folder takes files. write_to_destination hands files to
 * write_file_atomically on that target, and writes streams through open_stream, which confirms
 * that the inode is still the one the check recorded.
 */
#include "files/destination.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/diagnostics.h"
#include "files/atomic_file.h"

namespace {

// As many links as the kernel follows in one path before it gives up.
constexpr int link_hops_max = 40;

bool same_inode(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Follows the links `path` ends in; *target is the first path that is no
// link: an existing file, or the name a dangling link points to.
bool follow_links(const std::string& path, std::string* target, std::string* why) {
    *target = path;
    // After link_hops_max links with no end, the walk stops with ELOOP, so a cycle such as a -> b
    // -> a is refused instead of followed forever.
    for (int hop = 0; hop < link_hops_max; ++hop) {
        struct stat info {};
        // A name lstat cannot find, such as a dangling link's target, also ends the walk with
        // success: that name is the one to create.
        if (lstat(target->c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return true;
        // A link whose st_size is 0 gets a PATH_MAX buffer; the extra byte lets a text that fills
        // the buffer be told apart from a truncated one.
        std::string link(static_cast<size_t>(info.st_size > 0 ? info.st_size : PATH_MAX) + 1, '\0');
        const ssize_t length = readlink(target->c_str(), &link[0], link.size());
        if (length < 0 || static_cast<size_t>(length) >= link.size()) {
            *why = std::string("cannot read the link: ") +
                   std::strerror(length < 0 ? errno : ENAMETOOLONG);
            return false;
        }
        // readlink writes no terminator, so the string is cut to the returned length; a relative
        // link text is joined to the folder of the link that holds it.
        link.resize(static_cast<size_t>(length));
        *target = link[0] == '/' ? link : folder_of(*target) + "/" + link;
    }
    *why = std::strerror(ELOOP);
    return false;
}

// What `stat` on the path says about a destination that does not exist.
std::string missing_because(int stat_errno) {
    if (stat_errno == ENOTDIR) return "a part of the path is not a folder";
    return std::strerror(stat_errno);
}

const char* refused_kind(mode_t mode) {
    if (S_ISDIR(mode)) return std::strerror(EISDIR);
    if (S_ISSOCK(mode)) return "a socket, not a file";
    if (S_ISBLK(mode)) return "a block device, which is never written over";
    return nullptr;
}

// The folder a new or replaced file is created in must exist and take it.
bool folder_takes_files(const std::string& target, std::string* why) {
    const std::string folder = folder_of(target);
    struct stat info {};
    if (stat(folder.c_str(), &info) != 0) {
        *why = errno == ENOENT ? "its folder does not exist" : missing_because(errno);
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        *why = "a part of the path is not a folder";
        return false;
    }
    // Adding the temporary file needs write permission on the folder and search permission to
    // reach it; access checks both with the real user and group IDs.
    if (access(folder.c_str(), W_OK | X_OK) != 0) {
        *why = std::string("cannot write in its folder: ") + std::strerror(errno);
        return false;
    }
    return true;
}

// Finds whether the file is what descriptor 1 or 2 already writes to, so that output to the
// program's own stdout or stderr goes through that descriptor and no new file is renamed over it;
// -1 when neither matches.
int standard_descriptor_of(const struct stat& info) {
    for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        struct stat standard {};
        if (fstat(fd, &standard) == 0 && same_inode(standard, info)) return fd;
    }
    return -1;
}

}  // namespace

file_identity identify_file(const std::string& path) {
    file_identity identity;
    struct stat info {};
    if (stat(path.c_str(), &info) == 0) {
        identity.exists = true;
        identity.device = info.st_dev;
        identity.inode = info.st_ino;
        return identity;
    }
    std::string target;
    std::string why;
    // When the links cannot be followed, because of a loop or an unreadable link, the path itself
    // is resolved instead.
    if (!follow_links(path, &target, &why)) target = path;
    // realpath with a null buffer returns a malloc'd string, which the unique_ptr frees. Only the
    // folder is resolved, since the name itself does not exist; an unresolvable folder is kept as
    // written.
    const std::unique_ptr<char, decltype(&std::free)> folder(
        realpath(folder_of(target).c_str(), nullptr), &std::free);
    identity.resolved = (folder ? std::string(folder.get()) : folder_of(target)) + "/" +
                        name_of(target);
    return identity;
}

bool same_file(const file_identity& a, const file_identity& b) {
    if (a.exists != b.exists) return false;
    if (a.exists) return a.device == b.device && a.inode == b.inode;
    return a.resolved == b.resolved;
}

bool check_destination(const std::string& path, bool dash_is_stdout, destination* where,
                       std::string* why) {
    *where = destination{};
    struct stat info {};
    if (dash_is_stdout && path == "-") {
        if (fstat(STDOUT_FILENO, &info) != 0) {
            *why = std::string("standard output: ") + std::strerror(errno);
            return false;
        }
        where->kind = destination_kind::stream;
        where->descriptor = STDOUT_FILENO;
        where->identity.exists = true;
        where->identity.device = info.st_dev;
        where->identity.inode = info.st_ino;
        return true;
    }
    if (stat(path.c_str(), &info) == 0) {
        if (const char* refusal = refused_kind(info.st_mode)) {
            *why = refusal;
            return false;
        }
        where->identity = identify_file(path);
        where->descriptor = standard_descriptor_of(info);
        // A FIFO, a character device, or a regular file that is stdout or stderr is a stream and
        // needs no folder check, since nothing is renamed over it.
        if (!S_ISREG(info.st_mode) || where->descriptor >= 0) {
            where->kind = destination_kind::stream;
            return true;
        }
        where->kind = destination_kind::regular_file;
    } else if (errno != ENOENT) {
        *why = missing_because(errno);
        return false;
    } else if (!path.empty() && path.back() == '/') {
        // Its folder may well exist: the name itself is what cannot be a file.
        *why = "a path ending in / names a folder, and there is no such folder";
        return false;
    }
    if (!follow_links(path, &where->target, why)) return false;
    // A new file has no inode yet, so its identity is its resolved path; a regular file got its
    // device and inode above.
    if (where->kind == destination_kind::new_file) where->identity = identify_file(path);
    return folder_takes_files(where->target, why);
}

int open_stream(const std::string& path, const destination& where, std::string* why) {
    if (where.descriptor >= 0) {
        // A duplicate numbered 3 or higher can be closed without closing stdout or stderr itself.
        const int fd = fcntl(where.descriptor, F_DUPFD_CLOEXEC, 3);
        if (fd < 0) *why = std::strerror(errno);
        return fd;
    }
    // No O_CREAT: a stream that went away is not replaced by a regular file.
    const int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *why = std::strerror(errno);
        return -1;
    }
    // Opened by name: written only if it is still the stream the checks found,
    // not a file a link put in its place since.
    struct stat info {};
    if (fstat(fd, &info) != 0 || S_ISREG(info.st_mode) || S_ISBLK(info.st_mode) ||
        info.st_dev != where.identity.device || info.st_ino != where.identity.inode) {
        *why = "it changed since it was checked: no longer the same FIFO or device";
        close(fd);
        return -1;
    }
    return fd;
}

bool write_to_destination(const std::string& path, const std::string& content) {
    destination where;
    std::string why;
    if (!check_destination(path, true, &where, &why)) {
        report_error(path.c_str(), why.c_str());
        return false;
    }
    if (where.kind != destination_kind::stream) {
        return write_file_atomically(where.target, content);
    }
    const int fd = open_stream(path, where, &why);
    int write_errno = 0;
    bool written = fd >= 0 && write_all(fd, content.data(), content.size(), &write_errno);
    if (fd >= 0) {
        if (!written) why = std::strerror(write_errno);
        // close may report an error left over from the writes; it counts only when the writes
        // succeeded, so the first failure is the one reported.
        if (close(fd) != 0 && written) {
            why = std::strerror(errno);
            written = false;
        }
    }
    if (!written) report_error(path.c_str(), why.c_str());
    return written;
}
