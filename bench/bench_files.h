#pragma once

// What the benchmark programs share: the picture they filter and the folder
// they write its BMP files into (one per run, under $TMPDIR or /tmp, removed
// at the end).
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "diagnostics.h"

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
