#include "image/output_formats.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <vector>

namespace {

std::string short_write(uint64_t size, uint64_t expected) {
    return "short write: " + std::to_string(size) + " of " + std::to_string(expected) + " bytes";
}

bool has_size(uint64_t size, uint64_t expected, std::string* why) {
    if (size == expected) return true;
    *why = size < expected ? short_write(size, expected)
                           : "wrote " + std::to_string(size) + " bytes where " +
                                 std::to_string(expected) + " were due";
    return false;
}

// Reads `n` bytes at `offset`, which the caller has checked lie inside the file.
bool read_at(int fd, uint64_t offset, unsigned char* out, size_t n, std::string* why) {
    size_t done = 0;
    while (done < n) {
        const ssize_t got = pread(fd, out + done, n - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            *why = got < 0 ? std::strerror(errno) : "the file shrank while it was checked";
            return false;
        }
        done += static_cast<size_t>(got);
    }
    return true;
}

// For formats whose writer ends the file with a fixed marker: a file cut
// short lacks it.
bool ends_with(int fd, uint64_t size, const std::string& marker, const char* what,
               std::string* why) {
    std::string tail(marker.size(), '\0');
    if (size >= marker.size()) {
        if (!read_at(fd, size - marker.size(), reinterpret_cast<unsigned char*>(&tail[0]),
                     tail.size(), why))
            return false;
        if (tail == marker) return true;
    }
    *why = std::string("short write: no ") + what + " at the end";
    return false;
}

// Two headers, then rows padded to four bytes.
bool bmp_is_whole(int, uint64_t size, uint64_t width, uint64_t height, std::string* why) {
    return has_size(size, 54 + (3 * width + 3) / 4 * 4 * height, why);
}

// "P6\n<width> <height>\n255\n", then the rows.
bool ppm_is_whole(int, uint64_t size, uint64_t width, uint64_t height, std::string* why) {
    const std::string header =
        "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    return has_size(size, header.size() + 3 * width * height, why);
}

// A 26-byte header, three empty sections of 4-byte lengths, a 2-byte
// compression field saying none, then one plane per channel.
bool psd_is_whole(int, uint64_t size, uint64_t width, uint64_t height, std::string* why) {
    return has_size(size, 40 + 3 * width * height, why);
}

// A 512-byte header, then one uncompressed plane per channel.
bool sgi_is_whole(int, uint64_t size, uint64_t width, uint64_t height, std::string* why) {
    return has_size(size, 512 + 3 * width * height, why);
}

// The IEND chunk: zero length, its type, its CRC.
bool png_is_whole(int fd, uint64_t size, uint64_t, uint64_t, std::string* why) {
    static const std::string iend("\0\0\0\0IEND\xae\x42\x60\x82", 12);
    return ends_with(fd, size, iend, "PNG end chunk", why);
}

bool jpeg_is_whole(int fd, uint64_t size, uint64_t, uint64_t, std::string* why) {
    return ends_with(fd, size, "\xff\xd9", "JPEG end marker", why);
}

// The TGA footer's 18-byte signature, its closing NUL included.
const std::string tga_signature("TRUEVISION-XFILE.\0", 18);

bool tga_is_whole(int fd, uint64_t size, uint64_t, uint64_t, std::string* why) {
    return ends_with(fd, size, tga_signature, "TGA footer", why);
}

bool write_at(int fd, uint64_t offset, const unsigned char* data, size_t n, std::string* why) {
    size_t done = 0;
    while (done < n) {
        const ssize_t put = pwrite(fd, data + done, n - done, static_cast<off_t>(offset + done));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            *why = std::string("cannot mend the TGA file: ") +
                   std::strerror(put < 0 ? errno : EIO);
            return false;
        }
        done += static_cast<size_t>(put);
    }
    return true;
}

// DevIL ends the footer without the signature's closing NUL, so a reader that
// takes the last 26 bytes as the footer finds it one byte off, and with it the
// extension area. Adds the NUL when it is missing.
bool tga_close_footer(int fd, uint64_t size, std::string* why) {
    const std::string unclosed = tga_signature.substr(0, tga_signature.size() - 1);
    std::string tail(unclosed.size(), '\0');
    // Too short to hold it: the check that follows says so.
    if (size < tail.size()) return true;
    if (!read_at(fd, size - tail.size(), reinterpret_cast<unsigned char*>(&tail[0]), tail.size(),
                 why))
        return false;
    if (tail != unclosed) return true;
    const unsigned char nul = 0;
    return write_at(fd, size, &nul, 1, why);
}

// DevIL writes the rows bottom-up, which the format allows, but ImageMagick 6
// keeps such rows as stored and only notes the orientation: the picture
// opens upside down there. Turned over into top-down rows, with the image
// descriptor saying so, it opens the right way up in every reader.
bool tga_turn_top_down(int fd, uint64_t size, std::string* why) {
    unsigned char header[18];
    if (size < sizeof header) return true;
    if (!read_at(fd, 0, header, sizeof header, why)) return false;
    // Only what DevIL writes here: uncompressed true colour, 24 bits, bottom-up.
    constexpr unsigned char top_down = 0x20;
    if (header[1] != 0 || header[2] != 2 || header[16] != 24 || (header[17] & top_down) != 0)
        return true;
    const uint64_t width = header[12] | uint64_t{header[13]} << 8;
    const uint64_t height = header[14] | uint64_t{header[15]} << 8;
    const uint64_t first = sizeof header + header[0];
    const size_t row = static_cast<size_t>(3 * width);
    if (first + row * height > size) return true;
    std::vector<unsigned char> upper(row);
    std::vector<unsigned char> lower(row);
    for (uint64_t y = 0; y < height / 2; ++y) {
        const uint64_t upper_at = first + row * y;
        const uint64_t lower_at = first + row * (height - 1 - y);
        if (!read_at(fd, upper_at, upper.data(), row, why) ||
            !read_at(fd, lower_at, lower.data(), row, why) ||
            !write_at(fd, upper_at, lower.data(), row, why) ||
            !write_at(fd, lower_at, upper.data(), row, why))
            return false;
    }
    header[17] |= top_down;
    return write_at(fd, 17, &header[17], 1, why);
}

bool tga_mend(int fd, uint64_t size, std::string* why) {
    return tga_close_footer(fd, size, why) && tga_turn_top_down(fd, size, why);
}

bool reaches(uint64_t size, uint64_t needed, std::string* why) {
    if (needed <= size) return true;
    *why = short_write(size, needed);
    return false;
}

// libtiff writes the pixels first, then the image directory and the values too
// long to sit in it, and the directory's offset at the start: a file cut short
// loses the directory or a value it points to.
bool tiff_is_whole(int fd, uint64_t size, uint64_t, uint64_t, std::string* why) {
    unsigned char header[8];
    if (!reaches(size, sizeof header, why) || !read_at(fd, 0, header, sizeof header, why))
        return false;
    const bool little = header[0] == 'I';
    auto number = [little](const unsigned char* p, int bytes) {
        uint64_t value = 0;
        for (int i = 0; i < bytes; ++i) value |= uint64_t{p[little ? i : bytes - 1 - i]} << (8 * i);
        return value;
    };
    // The directory: a 2-byte entry count, 12 bytes an entry, the next
    // directory's 4-byte offset.
    const uint64_t directory = number(header + 4, 4);
    unsigned char count[2];
    if (!reaches(size, directory + 2, why) || !read_at(fd, directory, count, sizeof count, why))
        return false;
    std::vector<unsigned char> entries(12 * number(count, 2));
    uint64_t end = directory + 2 + entries.size() + 4;
    if (!reaches(size, end, why) ||
        !read_at(fd, directory + 2, entries.data(), entries.size(), why))
        return false;
    // An entry holds its value in its last 4 bytes when it fits there, and
    // the value's offset otherwise. Bytes per item of each type TIFF 6 defines.
    static const uint64_t type_bytes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
    for (size_t at = 0; at < entries.size(); at += 12) {
        const uint64_t type = number(&entries[at + 2], 2);
        const uint64_t bytes =
            (type < std::size(type_bytes) ? type_bytes[type] : 0) * number(&entries[at + 4], 4);
        if (bytes > 4) end = std::max(end, number(&entries[at + 8], 4) + bytes);
    }
    return reaches(size, end, why);
}

// Left out, though DevIL offers them: formats it writes with losses or as
// another kind than the extension promises (.dds, .hdr, .wbmp; .pbm, .pgm,
// .bw and .rgba get a colour file), what is no picture (.h, .raw), .vtf,
// which it fails to write, and .pcx, whose failed writes it ignores and whose
// files have neither a fixed size nor an end marker to check.
// The limits: TGA and SGI keep each side in 16 bits, PSD version 1 allows
// 30,000, libjpeg 65,500. BMP, PNG, TIFF and PPM hold more than any input.
const output_format formats[] = {
    {".bmp", IL_BMP, true, bmp_is_whole, nullptr, 0},
    {".dib", IL_BMP, true, bmp_is_whole, nullptr, 0},
    {".png", IL_PNG, false, png_is_whole, nullptr, 0},
    {".jpg", IL_JPG, false, jpeg_is_whole, nullptr, 65500},
    {".jpeg", IL_JPG, false, jpeg_is_whole, nullptr, 65500},
    {".tga", IL_TGA, true, tga_is_whole, tga_mend, 65535},
    {".tif", IL_TIF, false, tiff_is_whole, nullptr, 0},
    {".tiff", IL_TIF, false, tiff_is_whole, nullptr, 0},
    {".ppm", IL_PNM, false, ppm_is_whole, nullptr, 0},
    {".pnm", IL_PNM, false, ppm_is_whole, nullptr, 0},
    {".psd", IL_PSD, false, psd_is_whole, nullptr, 30000},
    {".sgi", IL_SGI, true, sgi_is_whole, nullptr, 65535},
    {".rgb", IL_SGI, true, sgi_is_whole, nullptr, 65535},
};

// The extension of the last path component, from its last dot; a leading dot
// starts a hidden file's name, not an extension.
std::string extension_of(const char* path) {
    const char* name = std::strrchr(path, '/');
    name = name == nullptr ? path : name + 1;
    const char* dot = std::strrchr(name, '.');
    return dot == nullptr || dot == name ? std::string() : std::string(dot);
}

}  // namespace

const output_format* output_format_for(const char* path, std::string* why) {
    const std::string extension = extension_of(path);
    std::string lower = extension;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const output_format& format : formats) {
        if (lower == format.extension) return &format;
    }
    *why = extension.size() <= 1 ? "no extension to choose the image format by"
                                 : "cannot write " + extension + " files";
    *why += "; writable:";
    for (const char* writable : writable_extensions()) *why += std::string(" ") + writable;
    return nullptr;
}

std::vector<const char*> writable_extensions() {
    std::vector<const char*> extensions;
    for (const output_format& format : formats) extensions.push_back(format.extension);
    return extensions;
}
