// Draws the project's sample image: a deterministic 24-bit BMP with edges in
// every direction and of many contrasts, so the filter has something to show.
//   make_sample OUTPUT [WIDTH HEIGHT]
// OUTPUT is written the way the program writes its files (files/destination.h):
// an existing file is replaced only by a complete new one.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <system_error>
#include <vector>

#include "files/destination.h"

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr int side_max = 16384;

struct rgb {
    unsigned char r, g, b;
};

void put_le(std::vector<unsigned char>& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// The picture, one pixel at a time. Regions: a colour gradient ground, a
// Siemens star (edges at every angle), concentric rings, a ladder of grey
// steps of rising contrast, and a grid of tilted squares.
rgb sample_pixel(int x, int y, int width, int height) {
    const double u = static_cast<double>(x) / width;
    const double v = static_cast<double>(y) / height;
    rgb p{static_cast<unsigned char>(40 + 120 * u), static_cast<unsigned char>(60 + 100 * v),
          static_cast<unsigned char>(150 - 80 * u * v)};

    // Siemens star on the left third.
    const double star_x = 0.18 * width, star_y = 0.5 * height, star_r = 0.42 * height;
    const double dx = x - star_x, dy = y - star_y;
    const double radius = std::sqrt(dx * dx + dy * dy);
    if (radius < star_r) {
        const bool spoke = std::fmod(std::atan2(dy, dx) + pi, pi / 18) < pi / 36;
        const unsigned char level = spoke ? 235 : 20;
        p = {level, level, level};
    }

    // Concentric rings of alternating colour in the middle.
    const double ring_x = 0.5 * width, ring_y = 0.35 * height;
    const double ring_r = std::hypot(x - ring_x, y - ring_y);
    if (ring_r < 0.3 * height) {
        const int ring = static_cast<int>(ring_r / 14);
        p = ring % 2 ? rgb{200, 60, 40} : rgb{30, 90, 190};
    }

    // Grey steps of rising contrast along the bottom middle.
    if (v > 0.75 && u > 0.36 && u < 0.64) {
        const int step = static_cast<int>((u - 0.36) / 0.28 * 16);
        const unsigned char level =
            static_cast<unsigned char>(128 + ((step % 2) ? 1 : -1) * step * 8);
        p = {level, level, level};
    }

    // Tilted squares on the right third, each at its own angle and contrast.
    if (u > 0.68) {
        const int cell = 150;
        const int cx = (x - static_cast<int>(0.68 * width)) / cell, cy = y / cell;
        const double angle = (cx * 7 + cy * 3) * pi / 23;
        const double ox = (x - static_cast<int>(0.68 * width)) % cell - cell / 2.0;
        const double oy = y % cell - cell / 2.0;
        const double rx = ox * std::cos(angle) - oy * std::sin(angle);
        const double ry = ox * std::sin(angle) + oy * std::cos(angle);
        if (std::fabs(rx) < 40 && std::fabs(ry) < 40) {
            // Contrast against the ground doubles from square to square: 4 .. 128.
            const int contrast = 4 << ((cx + 2 * cy) % 6);
            const int sign = (cx + cy) % 2 ? 1 : -1;
            auto shift = [&](unsigned char c) {
                return static_cast<unsigned char>(std::min(255, std::max(0, c + sign * contrast)));
            };
            p = {shift(p.r), shift(p.g), shift(p.b)};
        }
    }
    return p;
}

// One side: decimal digits only, 1 to side_max; 0 when it is not.
int parse_side(const std::string& text) {
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || stop != end || error != std::errc() || value < 1 || value > side_max)
        return 0;
    return value;
}

// The whole run; returns the exit status.
int draw_sample(int argc, char** argv) {
    CLI::App app("Draws the project's sample image, a 24-bit BMP with edges in every direction "
                 "and of many contrasts.",
                 "make_sample");
    std::string output;
    std::string width_text = "1920";
    std::string height_text = "1080";
    app.add_option("OUTPUT", output,
                   "the BMP file to write (-: stdout), replaced only by a complete new file")
        ->type_name("PATH")
        ->required();
    app.add_option("WIDTH", width_text, "1 to 16384")->type_name("N")->capture_default_str();
    app.add_option("HEIGHT", height_text, "1 to 16384")->type_name("N")->capture_default_str();
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        if (error.get_exit_code() == 0) return app.exit(error);
        std::fprintf(stderr, "make_sample: %s; see make_sample --help\n", error.what());
        return 1;
    }
    if (app.count("WIDTH") != app.count("HEIGHT")) {
        std::fprintf(stderr, "make_sample: give both WIDTH and HEIGHT, or neither\n");
        return 1;
    }
    const int width = parse_side(width_text);
    const int height = parse_side(height_text);
    if (width == 0 || height == 0) {
        std::fprintf(stderr, "make_sample: %s x %s: each side must be a whole number, 1 to %d\n",
                     width_text.c_str(), height_text.c_str(), side_max);
        return 1;
    }
    const uint32_t row = (3 * static_cast<uint32_t>(width) + 3) / 4 * 4;
    const uint32_t pixel_bytes = row * static_cast<uint32_t>(height);
    std::vector<unsigned char> file;
    file.reserve(54 + pixel_bytes);
    file.push_back('B');
    file.push_back('M');
    put_le(file, 54 + pixel_bytes, 4);
    put_le(file, 0, 4);
    put_le(file, 54, 4);
    put_le(file, 40, 4);
    put_le(file, static_cast<uint32_t>(width), 4);
    put_le(file, static_cast<uint32_t>(height), 4);  // positive: bottom-up rows
    put_le(file, 1, 2);
    put_le(file, 24, 2);
    put_le(file, 0, 4);
    put_le(file, pixel_bytes, 4);
    put_le(file, 2835, 4);
    put_le(file, 2835, 4);
    put_le(file, 0, 4);
    put_le(file, 0, 4);
    for (int y = height - 1; y >= 0; --y) {
        for (int x = 0; x < width; ++x) {
            const rgb p = sample_pixel(x, y, width, height);
            file.push_back(p.b);
            file.push_back(p.g);
            file.push_back(p.r);
        }
        for (uint32_t pad = 3 * static_cast<uint32_t>(width); pad < row; ++pad) file.push_back(0);
    }

    return write_to_destination(output, std::string(file.begin(), file.end())) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // A file-size limit must show up as a failed write, not kill the process.
    std::signal(SIGXFSZ, SIG_IGN);
    try {
        return draw_sample(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "make_sample: %s\n", error.what());
        return 1;
    }
}
