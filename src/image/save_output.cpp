#include "image/save_output.h"

#include <IL/il.h>
#include <IL/ilu.h>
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
bool file_is_whole(int fd, const output_format& format, std::string* why) {
    struct stat written {};
    bool whole = fstat(fd, &written) == 0;
    if (whole && format.complete) {
        whole = format.complete(fd, static_cast<uint64_t>(written.st_size), why) &&
                fstat(fd, &written) == 0;
    }
    if (!whole) {
        if (why->empty()) *why = std::strerror(errno);
        return false;
    }
    const ILint width = ilGetInteger(IL_IMAGE_WIDTH);
    const ILint height = ilGetInteger(IL_IMAGE_HEIGHT);
    return format.is_whole(fd, static_cast<uint64_t>(written.st_size),
                           static_cast<uint64_t>(width), static_cast<uint64_t>(height), why);
}

// Copies the encoded file at `from` to `to`; false with *why set on failure.
bool copy_encoded(int from, int to, std::string* why) {
    std::vector<char> chunk(1 << 20);
    for (off_t at = 0;;) {
        const ssize_t got = pread(from, chunk.data(), chunk.size(), at);
        if (got == 0) return true;
        if (got < 0 && errno == EINTR) continue;
        int write_errno = errno;
        if (got < 0 || !write_all(to, chunk.data(), static_cast<size_t>(got), &write_errno)) {
            *why = std::strerror(write_errno);
            return false;
        }
        at += got;
    }
}

// Writes the checked bytes where `where` says.
bool write_encoded(int encoded, const char* path, const destination& where) {
    std::string why;
    if (where.kind == destination_kind::stream) {
        const int out_fd = open_stream(path, where, &why);
        bool ok = out_fd >= 0 && copy_encoded(encoded, out_fd, &why);
        if (out_fd >= 0 && close(out_fd) != 0 && ok) {
            why = std::strerror(errno);
            ok = false;
        }
        if (!ok) report_error(path, why.c_str());
        return ok;
    }
    file_beside file;
    if (!create_file_beside(where.target, &file)) return false;
    if (!copy_encoded(encoded, file.fd, &why)) {
        discard_file_beside(&file);
        report_error(path, why.c_str());
        return false;
    }
    return move_into_place(&file);
}

}  // namespace

bool output_format_ok(const char* path, std::string* why) {
    return output_format_for(path, why) != nullptr;
}

bool output_size_ok(const char* path, uint64_t width, uint64_t height, std::string* why) {
    const output_format* format = output_format_for(path, why);
    if (format == nullptr) return false;
    if (format->max_side == 0 || (width <= format->max_side && height <= format->max_side))
        return true;
    *why = std::to_string(width) + "×" + std::to_string(height) + " pixels: a " +
           format->extension + " file holds at most " + std::to_string(format->max_side) +
           " a side";
    return false;
}

bool write_image_checked(int fd, const char* path) {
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
    // DevIL writes only by name: the name of the program's own descriptor. The
    // type is given, not guessed from that name.
    const std::string file = "/proc/self/fd/" + std::to_string(fd);
    errno = 0;
    const ILboolean saved = ilSave(format->devil_type, file.c_str());
    const int write_errno = errno;
    const ILenum error = take_il_error();
    if (!saved || error != IL_NO_ERROR) {
        report_error(path, error != IL_NO_ERROR ? il_save_error_text(error, write_errno).c_str()
                                                : "DevIL could not save it");
        return false;
    }
    if (!file_is_whole(fd, *format, &why)) {
        report_error(path, why.c_str());
        return false;
    }
    return true;
}

bool save_output_image(const char* path, ILuint image) {
    std::string why;
    destination where;
    // Looked at again although the run checked it before any work: the passes
    // take minutes at large sizes, and what is at the path now (a file, a
    // FIFO, nothing, a link) decides how it is written. The first check is
    // there so that a bad path costs no work.
    if (!check_destination(path, false, &where, &why) || !output_format_ok(path, &why)) {
        report_error(path, why.c_str());
        return false;
    }
    ilBindImage(image);
    if (!output_size_ok(path, static_cast<uint64_t>(ilGetInteger(IL_IMAGE_WIDTH)),
                        static_cast<uint64_t>(ilGetInteger(IL_IMAGE_HEIGHT)), &why)) {
        report_error(path, why.c_str());
        return false;
    }
    const int encoded = memfd_create("laplace_bench-image", MFD_CLOEXEC);
    if (encoded < 0) {
        report_error(path, (std::string("cannot hold the image in memory: ") +
                            std::strerror(errno))
                               .c_str());
        return false;
    }
    const bool saved = write_image_checked(encoded, path) && write_encoded(encoded, path, where);
    close(encoded);
    return saved;
}
