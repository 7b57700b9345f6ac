#pragma once

// What the benchmark programs share: the picture they filter, its DevIL image
// and the folder they write its BMP files into (one per run, under $TMPDIR or
// /tmp, removed at the end).
#include <IL/il.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/diagnostics.h"
#include "image/save_output.h"

// A grainy photograph stand-in: smooth colour ramps under low noise, so the
// filter's clamp goes either way about as often as on a real picture.
inline std::vector<unsigned char> grainy_image(int width, int height) {
    std::vector<unsigned char> pixels(3 * static_cast<size_t>(width) * static_cast<size_t>(height));
    uint32_t state = 12345u;
    size_t at = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int ramp[3] = {x * 200 / width, y * 200 / height,
                                 (x + y) * 100 / (width + height)};
            for (int c = 0; c < 3; ++c) {
                state = state * 1664525u + 1013904223u;
                pixels[at++] = static_cast<unsigned char>(ramp[c] + (state >> 28));
            }
        }
    }
    return pixels;
}

// A new bound DevIL image holding `pixels` (blue-green-red, top row first), as
// load_input_image leaves one. *name is set even on failure, for deletion.
inline bool bind_picture(const std::vector<unsigned char>& pixels, int width, int height,
                         ILuint* name) {
    ilGenImages(1, name);
    ilBindImage(*name);
    // DevIL copies the pixels; its signature is not const.
    if (ilTexImage(static_cast<ILuint>(width), static_cast<ILuint>(height), 1, 3, IL_BGR,
                   IL_UNSIGNED_BYTE, const_cast<unsigned char*>(pixels.data())) != IL_TRUE) {
        return false;
    }
    ilRegisterOrigin(IL_ORIGIN_UPPER_LEFT);
    return ilGetError() == IL_NO_ERROR;
}

// Writes `pixels` to `path` as laplace_bench itself saves its output.
inline bool save_picture(const std::string& path, const std::vector<unsigned char>& pixels,
                         int width, int height) {
    ILuint name = 0;
    const bool ok = bind_picture(pixels, width, height, &name) && save_output_image(path.c_str(), name);
    ilDeleteImages(1, &name);
    return ok;
}

namespace scratch {

inline std::string& folder() {
    static std::string path;
    return path;
}

// Makes "<TMPDIR>/<program>-XXXXXX"; false, reported on stderr, when it cannot.
inline bool make_folder(const char* program) {
    const char* tmp = std::getenv("TMPDIR");
    std::string path =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + program + "-XXXXXX";
    if (mkdtemp(&path[0]) == nullptr) {
        report_error(path.c_str(), std::strerror(errno));
        return false;
    }
    folder() = path;
    return true;
}

// Removes the folder, which must be empty by then.
inline bool remove_folder() {
    if (rmdir(folder().c_str()) == 0) return true;
    report_error(folder().c_str(), std::strerror(errno));
    return false;
}

// "<folder>/<name>_<width>x<height>.bmp"
inline std::string bmp_path(const char* name, int width, int height) {
    return folder() + "/" + name + "_" + std::to_string(width) + "x" + std::to_string(height) +
           ".bmp";
}

}  // namespace scratch
