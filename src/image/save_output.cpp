#include "image/save_output.h"

#include <IL/il.h>
#include <IL/ilu.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/diagnostics.h"
#include "files/atomic_file.h"
#include "files/destination.h"
#include "image/devil_errors.h"
#include "image/output_formats.h"

namespace {

// DevIL shares one code between read and write errors; on a save it is a
// write error, and the C library's errno says why (a full disk, a file-size
// limit).
std::string il_save_error_text(ILenum error, int write_errno) {
    if (error != IL_FILE_WRITE_ERROR) return iluErrorString(error);
    return write_errno != 0 ? std::string("write error: ") + std::strerror(write_errno)
                            : std::string("write error");
}

// DevIL writes an image held top row first into a bottom-up format by
// flipping a whole new copy of it. Turning the rows over in place, and saying
// so in the origin, spares that copy: for a large image, touching fresh memory
// costs more than the flip.
void hold_bottom_up() {
    if (ilGetInteger(IL_IMAGE_ORIGIN) != IL_ORIGIN_UPPER_LEFT) return;
    if (iluFlipImage()) ilRegisterOrigin(IL_ORIGIN_LOWER_LEFT);
}

// DevIL reports success on some failed writes, so look at what landed,
// once what it writes wrong is mended.
bool file_is_whole(const char* file, const output_format& format, std::string* why) {
    const int fd = open(file, (format.complete ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) {
        *why = std::strerror(errno);
        return false;
    }
    struct stat written {};
    bool whole = fstat(fd, &written) == 0;
    if (whole && format.complete) {
        whole = format.complete(fd, static_cast<uint64_t>(written.st_size), why) &&
                fstat(fd, &written) == 0;
    }
    if (!whole) {
        if (why->empty()) *why = std::strerror(errno);
    } else {
        const ILint width = ilGetInteger(IL_IMAGE_WIDTH);
        const ILint height = ilGetInteger(IL_IMAGE_HEIGHT);
        whole = format.is_whole(fd, static_cast<uint64_t>(written.st_size),
                                static_cast<uint64_t>(width), static_cast<uint64_t>(height), why);
    }
    close(fd);
    return whole;
}

// A stream cannot be read back for the check, and some formats seek while
// they write: the image is written and checked in memory, then copied.
bool save_into_stream(const char* path, const destination& where) {
    std::string why;
    const int image_fd = memfd_create("laplace_bench-image", MFD_CLOEXEC);
    if (image_fd < 0) {
        report_error(path, (std::string("cannot hold the image in memory: ") +
                            std::strerror(errno))
                               .c_str());
        return false;
    }
    const std::string image_file = "/proc/self/fd/" + std::to_string(image_fd);
    bool ok = write_image_checked(image_file.c_str(), path);
    int out_fd = -1;
    if (ok) {
        out_fd = open_stream(path, where, &why);
        ok = out_fd >= 0;
    }
    std::vector<char> chunk(1 << 20);
    for (off_t at = 0; ok;) {
        const ssize_t got = pread(image_fd, chunk.data(), chunk.size(), at);
        if (got == 0) break;
        if (got < 0 && errno == EINTR) continue;
        int write_errno = errno;
        if (got < 0 || !write_all(out_fd, chunk.data(), static_cast<size_t>(got), &write_errno)) {
            why = std::strerror(write_errno);
            ok = false;
        }
        at += got;
    }
    if (out_fd >= 0 && close(out_fd) != 0 && ok) {
        why = std::strerror(errno);
        ok = false;
    }
    close(image_fd);
    if (!ok && !why.empty()) report_error(path, why.c_str());
    return ok;
}

}  // namespace

bool output_format_ok(const char* path, std::string* why) {
    return output_format_for(path, why) != nullptr;
}

bool write_image_checked(const char* file, const char* path) {
    std::string why;
    const output_format* format = output_format_for(path, &why);
    if (format == nullptr) {
        report_error(path, why.c_str());
        return false;
    }
    if (format->stored_bottom_up) hold_bottom_up();
    take_il_error();
    ilEnable(IL_FILE_OVERWRITE);
    // The least loss DevIL offers (it refuses 100); the other formats ignore it.
    ilSetInteger(IL_JPG_QUALITY, 99);
    // The type is given, not guessed from `file`, which may be a temporary
    // name without the extension.
    errno = 0;
    const ILboolean saved = ilSave(format->devil_type, file);
    const int write_errno = errno;
    const ILenum error = take_il_error();
    if (!saved || error != IL_NO_ERROR) {
        report_error(path, error != IL_NO_ERROR ? il_save_error_text(error, write_errno).c_str()
                                                : "DevIL could not save it");
        return false;
    }
    if (!file_is_whole(file, *format, &why)) {
        report_error(path, why.c_str());
        return false;
    }
    return true;
}

bool save_output_image(const char* path) {
    std::string why;
    destination where;
    if (!check_destination(path, false, &where, &why) || !output_format_ok(path, &why)) {
        report_error(path, why.c_str());
        return false;
    }
    if (where.kind == destination_kind::stream) return save_into_stream(path, where);
    std::string temp;
    if (!create_file_beside(where.target, &temp)) return false;
    if (!write_image_checked(temp.c_str(), path)) {
        discard_file_beside(temp);
        return false;
    }
    return move_into_place(temp, where.target);
}
