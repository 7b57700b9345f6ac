/*
 * Turns the --sweep text into a list of image sizes, or supplies the default ladder.
 * parse_sweep_sizes splits on commas, reads each side through parse_side, rejects duplicates, then
 * orders by pixel count; the caller's vectors are written only on success, the complaint only at
 * the first failure.
 */
#include "cli/sweep_sizes.h"

#include <algorithm>
#include <charconv>
#include <system_error>

namespace {

// One side of "WxH", or 0 when it is not a whole number in range.
int parse_side(const std::string& text) {
    int value = 0;
    const char* end = text.data() + text.size();
    // from_chars takes no leading plus or spaces: "-5" parses and then fails the range test, while
    // "+5" or " 5" stop at once, so stop differs from end.
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || stop != end || error != std::errc() || value < 1 || value > sweep_side_max)
        return 0;
    return value;
}

double pixels(const image_size& size) {
    return static_cast<double>(size.width) * static_cast<double>(size.height);
}

}  // namespace

std::vector<image_size> default_sweep_sizes() {
    return {{256, 144},   {640, 360},   {1280, 720},  {1920, 1080},
            {2560, 1440}, {3840, 2160}, {5120, 2880}, {7680, 4320}};
}

bool parse_sweep_sizes(const std::string& text, std::vector<image_size>* sizes,
                       std::string* complaint) {
    std::vector<image_size> parsed;
    size_t start = 0;
    // The <= lets empty text, or a trailing comma, yield one empty entry, which has no 'x' and
    // fails below.
    while (start <= text.size()) {
        const size_t comma = std::min(text.find(',', start), text.size());
        const std::string entry = text.substr(start, comma - start);
        // The split is at the first x, so "10x20x30" leaves "20x30" for the height, which
        // parse_side rejects.
        const size_t x = entry.find('x');
        const image_size size =
            x == std::string::npos
                ? image_size{}
                : image_size{parse_side(entry.substr(0, x)), parse_side(entry.substr(x + 1))};
        if (size.width == 0 || size.height == 0) {
            *complaint = "--sweep: \"" + entry + "\" is not WxH with sides 1 to " +
                         std::to_string(sweep_side_max);
            return false;
        }
        for (const image_size& earlier : parsed) {
            if (earlier.width == size.width && earlier.height == size.height) {
                *complaint = "--sweep: " + entry + " is given twice";
                return false;
            }
        }
        parsed.push_back(size);
        start = comma + 1;
    }
    // The crossovers read the points from small to large.
    std::stable_sort(parsed.begin(), parsed.end(), [](const image_size& a, const image_size& b) {
        return pixels(a) < pixels(b);
    });
    *sizes = parsed;
    return true;
}
