#pragma once

#include <string>

// An image size in pixels, as --sweep names it: "1920x1080".
struct image_size {
    int width = 0;
    int height = 0;
};

// "1920x1080".
inline std::string size_name(const image_size& size) {
    return std::to_string(size.width) + "x" + std::to_string(size.height);
}

inline double megapixels(const image_size& size) {
    return static_cast<double>(size.width) * static_cast<double>(size.height) / 1e6;
}
