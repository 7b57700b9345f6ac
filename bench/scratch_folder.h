#pragma once

// The folder a benchmark program writes its BMP files into: one per run,
// under $TMPDIR (or /tmp), removed at the end.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "diagnostics.h"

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
