#include "image/load_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <IL/ilu.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/diagnostics.h"
#include "common/test_hooks.h"
#include "frame/fresh_memory.h"
#include "image/bmp_guard.h"
#include "image/devil_errors.h"

namespace {

// What a file that is not a regular one is, for the refusal.
const char* file_kind(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    return "of an unknown kind";
}

// Reads the whole file into *bytes, *size bytes. Read, not mapped: another
// process truncating a mapped file kills the reader with SIGBUS.
bool read_file(const char* path, std::unique_ptr<unsigned char, fresh_block_deleter>* bytes,
               size_t* size, std::string* why) {
    const int fd = open_input_file(path, size, why);
    if (fd < 0) return false;
    // One byte more than the file holds, so that the read can see the file
    // grow. A mapping of its own, so that it can grow into the input frame
    // without a copy.
    bytes->reset(map_fresh_block(*size + 1));
    bool ok = *bytes != nullptr;
    if (!ok) *why = "out of memory for its " + std::to_string(*size) + " bytes";
    ok = ok && read_input_file(fd, *size, bytes->get(), why);
    close(fd);
    return ok;
}

// DevIL's allocator while it decodes: its image buffer is faulted in before
// DevIL writes it, as the program's own fresh buffers are.
void* ILAPIENTRY prefaulted_alloc(const ILsizei bytes) {
    void* block = std::malloc(bytes);
    if (block != nullptr && bytes >= (1u << 20)) prefault_for_writing(block, bytes);
    return block;
}

void ILAPIENTRY plain_free(const void* block) { std::free(const_cast<void*>(block)); }

// Whether a DevIL call that returned `returned` succeeded and left no error.
bool devil_ok(ILboolean returned, ILenum* error) {
    *error = take_il_error();
    return returned == IL_TRUE && *error == IL_NO_ERROR;
}

bool fail(const char* what, const char* step, ILenum error, input_image* image) {
    std::string why = step;
    if (error != IL_NO_ERROR) why += std::string(": ") + iluErrorString(error);
    report_error(what, why.c_str());
    ilDeleteImages(1, &image->name);
    take_il_error();
    *image = input_image{};
    return false;
}

// Decodes `lump`, the file as the guard left it, into a new bound image of BGR
// bytes, rows in the file's order (`bottom_up` says which way).
bool decode(const char* what, const bmp_input& in, const unsigned char* lump, size_t lump_size,
            input_image* image) {
    *image = input_image{};
    take_il_error();  // left by earlier calls
    ILenum error = IL_NO_ERROR;
    ilGenImages(1, &image->name);
    if (!devil_ok(IL_TRUE, &error) || image->name == 0)
        return fail(what, "cannot create a DevIL image", error, image);
    ilBindImage(image->name);
    if (!devil_ok(IL_TRUE, &error)) return fail(what, "cannot bind a DevIL image", error, image);
    // IL_BMP given, not guessed from the name or the contents. DevIL reads a
    // memory lump one byte at a time, and a stdio stream over the same bytes
    // with fread, a plain memcpy: twice as fast for a large image.
    std::FILE* stream = fmemopen(const_cast<unsigned char*>(lump), lump_size, "rb");
    if (stream == nullptr) {
        const std::string why = std::string("cannot read its bytes: ") + std::strerror(errno);
        return fail(what, why.c_str(), IL_NO_ERROR, image);
    }
    // DevIL's own allocator is posix_memalign (16 bytes, what malloc gives
    // here) and free, so either frees what the other allocated, and the
    // defaults can come back at once.
    ilSetMemory(prefaulted_alloc, plain_free);
    const ILboolean loaded = ilLoadF(IL_BMP, stream);
    ilResetMemory();
    std::fclose(stream);
    if (!devil_ok(loaded, &error)) return fail(what, "DevIL cannot decode it", error, image);

    const ILint format = ilGetInteger(IL_IMAGE_FORMAT);
    const ILint type = ilGetInteger(IL_IMAGE_TYPE);
    if (!devil_ok(IL_TRUE, &error)) return fail(what, "cannot query the image", error, image);
    if ((format != IL_BGR || type != IL_UNSIGNED_BYTE) &&
        !devil_ok(ilConvertImage(IL_BGR, IL_UNSIGNED_BYTE), &error))
        return fail(what, "cannot convert it to 24-bit", error, image);

    // DevIL keeps rows as the file stores them and says so in the origin.
    const ILint origin = ilGetInteger(IL_IMAGE_ORIGIN);
    if (!devil_ok(IL_TRUE, &error)) return fail(what, "cannot query the image", error, image);
    if (origin != IL_ORIGIN_LOWER_LEFT && origin != IL_ORIGIN_UPPER_LEFT)
        return fail(what, "DevIL gives an unknown row order", IL_NO_ERROR, image);

    const ILint width = ilGetInteger(IL_IMAGE_WIDTH);
    const ILint height = ilGetInteger(IL_IMAGE_HEIGHT);
    const ILint bytes_per_pixel = ilGetInteger(IL_IMAGE_BPP);
    const ILint data_size = ilGetInteger(IL_IMAGE_SIZE_OF_DATA);
    unsigned char* pixels = ilGetData();
    if (!devil_ok(IL_TRUE, &error)) return fail(what, "cannot query the image", error, image);
    if (width < 0 || static_cast<uint32_t>(width) != in.width || height < 0 ||
        static_cast<uint32_t>(height) != in.height || bytes_per_pixel != 3 || pixels == nullptr ||
        data_size < 0 || static_cast<uint64_t>(data_size) != uint64_t{3} * in.width * in.height)
        return fail(what, "DevIL decoded it to an unexpected layout", IL_NO_ERROR, image);

    if (in.bits != 24) {
        const std::string text = std::string(what) + ": converted " + in.kind + " pixels to 24-bit";
        report_notice(text.c_str());
    }
    image->pixels = pixels;
    image->width = width;
    image->height = height;
    image->bottom_up = origin == IL_ORIGIN_LOWER_LEFT;
    return true;
}

// Guards and decodes the BMP in `data`. `writable`, when not null, is `data`
// itself, free to be overwritten: rows the guard keeps then get their new
// headers written just before them instead of being copied after them.
bool load_bmp(const char* what, const unsigned char* data, unsigned char* writable, size_t size,
              input_image* image) {
    *image = input_image{};
    bmp_input in;
    std::string why;
    if (!guard_bmp(data, size, &in, &why)) {
        report_error(what, why.c_str());
        return false;
    }
    if (in.as_is) return decode(what, in, data, size, image);
    const size_t headers = in.bytes.size();
    if (in.rows_at == 0 || writable == nullptr || in.rows_at < headers) {
        append_kept_rows(data, &in);
        return decode(what, in, in.bytes.data(), in.bytes.size(), image);
    }
    unsigned char* lump = writable + (in.rows_at - headers);
    std::memcpy(lump, in.bytes.data(), headers);
    return decode(what, in, lump, headers + in.rows_bytes, image);
}

bool same_time(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

bool load_input_from_memory(const char* what, const unsigned char* data, size_t size,
                            input_image* image) {
    return load_bmp(what, data, nullptr, size, image);
}

int open_input_file(const char* path, size_t* size, std::string* why) {
    // Without O_NONBLOCK, opening a FIFO waits for a writer, for ever.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *why = std::strerror(errno);
        return -1;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        *why = std::strerror(errno);
    } else if (S_ISDIR(info.st_mode)) {
        *why = std::strerror(EISDIR);
    } else if (!S_ISREG(info.st_mode)) {
        *why = std::string("not a regular file but ") + file_kind(info.st_mode);
    } else if (static_cast<uint64_t>(info.st_size) > bmp_max_file_bytes) {
        *why = "file of " + std::to_string(info.st_size) + " bytes exceeds the limit of " +
               std::to_string(bmp_max_file_bytes) + " bytes";
    } else {
        *size = static_cast<size_t>(info.st_size);
        return fd;
    }
    close(fd);
    return -1;
}

bool read_input_file(int fd, size_t size, unsigned char* buffer, std::string* why) {
    struct stat before {};
    if (fstat(fd, &before) != 0) {
        *why = std::strerror(errno);
        return false;
    }
    // One read more than the size asks for: it must find the end of the file.
    size_t done = 0;
    while (done <= size) {
        const ssize_t n = read(fd, buffer + done, size + 1 - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *why = std::strerror(errno);
            return false;
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    if (done != size) {
        *why = "the file changed while it was read: " + std::to_string(size) +
               " bytes expected, " + (done > size ? "more" : std::to_string(done)) + " found";
        return false;
    }
    test_stop_in_read();
    // A rewrite in place keeps the size, but not the times.
    struct stat after {};
    if (fstat(fd, &after) != 0) {
        *why = std::strerror(errno);
        return false;
    }
    if (after.st_size != before.st_size || !same_time(after.st_mtim, before.st_mtim) ||
        !same_time(after.st_ctim, before.st_ctim)) {
        *why = "the file changed while it was read: it was written meanwhile";
        return false;
    }
    return true;
}

bool load_input_image(const char* path, input_image* image) {
    *image = input_image{};
    std::unique_ptr<unsigned char, fresh_block_deleter> bytes;
    size_t size = 0;
    std::string why;
    if (!read_file(path, &bytes, &size, &why)) {
        report_error(path, why.c_str());
        return false;
    }
    if (!load_bmp(path, bytes.get(), bytes.get(), size, image)) return false;
    image->file_bytes = std::move(bytes);
    image->file_size = size;
    return true;
}
