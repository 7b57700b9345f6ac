#include "image/save_output.h"

#include <IL/il.h>
#include <IL/ilu.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "common/diagnostics.h"
#include "files/atomic_file.h"
#include "image/devil_errors.h"
#include "image/output_formats.h"

namespace {

// DevIL shares one code between read and write errors; on a save it is a
// write error.
const char* il_save_error_text(ILenum error) {
    return error == IL_FILE_WRITE_ERROR ? "write error" : iluErrorString(error);
}

// DevIL writes an image held top row first into a bottom-up format by
// flipping a whole new copy of it. Turning the rows over in place, and saying
// so in the origin, spares that copy: for a large image, touching fresh memory
// costs more than the flip.
void hold_bottom_up() {
    if (ilGetInteger(IL_IMAGE_ORIGIN) != IL_ORIGIN_UPPER_LEFT) return;
    if (iluFlipImage()) ilRegisterOrigin(IL_ORIGIN_LOWER_LEFT);
}

// DevIL reports success on some failed writes, so look at what landed.
bool file_is_whole(const char* file, const output_format& format, std::string* why) {
    const int fd = open(file, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *why = std::strerror(errno);
        return false;
    }
    struct stat written {};
    bool whole = fstat(fd, &written) == 0;
    if (!whole) {
        *why = std::strerror(errno);
    } else {
        const ILint width = ilGetInteger(IL_IMAGE_WIDTH);
        const ILint height = ilGetInteger(IL_IMAGE_HEIGHT);
        whole = format.is_whole(fd, static_cast<uint64_t>(written.st_size),
                                static_cast<uint64_t>(width), static_cast<uint64_t>(height), why);
    }
    close(fd);
    return whole;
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
    // The type is given, not guessed from `file`, which may be a temporary
    // name without the extension.
    const ILboolean saved = ilSave(format->devil_type, file);
    const ILenum error = take_il_error();
    if (!saved || error != IL_NO_ERROR) {
        report_error(path,
                     error != IL_NO_ERROR ? il_save_error_text(error) : "DevIL could not save it");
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
    if (!output_format_ok(path, &why)) {
        report_error(path, why.c_str());
        return false;
    }
    std::string temp;
    if (!create_file_beside(path, &temp)) return false;
    if (!write_image_checked(temp.c_str(), path)) {
        discard_file_beside(temp);
        return false;
    }
    return move_into_place(temp, path);
}
