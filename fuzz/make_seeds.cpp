// Writes the seed corpus for bmp_fuzz: one small file of each BMP kind the
// loader takes, into the directory named on the command line.

#include <cstdio>
#include <string>
#include <vector>

#include "bmp_bytes.h"

namespace {

using bmp_bytes::fields;
using bmp_bytes::rgb;

struct seed {
    const char* name;
    uint16_t bits;
    uint32_t compression;
    uint32_t info_size;
    bool top_down;
    uint32_t masks[3];
    // Palette entries, 0 for direct colour.
    int colours;
};

const seed seeds[] = {
    {"paletted_1_bit", 1, 0, 40, false, {}, 2},
    {"paletted_4_bit", 4, 0, 40, false, {}, 16},
    {"paletted_8_bit", 8, 0, 40, false, {}, 24},
    {"rle4", 4, 2, 40, false, {}, 16},
    {"rle8", 8, 1, 40, false, {}, 24},
    {"rgb_16_bit_555", 16, 0, 40, false, {}, 0},
    {"bitfields_16_bit_565", 16, 3, 40, false, {0xf800, 0x07e0, 0x001f}, 0},
    {"rgb_24_bit", 24, 0, 40, false, {}, 0},
    {"rgb_32_bit", 32, 0, 40, false, {}, 0},
    {"bitfields_32_bit", 32, 3, 40, false, {0xff0000, 0xff00, 0xff}, 0},
    {"top_down_24_bit", 24, 0, 40, true, {}, 0},
    {"os2_4_bit", 4, 0, 12, false, {}, 16},
    {"v4_16_bit_565", 16, 3, 108, false, {0xf800, 0x07e0, 0x001f}, 0},
    {"v5_24_bit", 24, 0, 124, false, {}, 0},
    {"v5_rle8", 8, 1, 124, false, {}, 24},
};

// RLE data in the shapes common encoders write beyond the strict format:
// rows that encode their padding past the width (ImageMagick), no
// end-of-bitmap marker, an extra end-of-line before it, a delta past the last
// row.
struct rle_seed {
    const char* name;
    uint16_t bits;
    int32_t width;
    int32_t height;
    bmp_bytes::bytes stream;
};

const rle_seed rle_seeds[] = {
    {"rle8_padded_rows", 8, 5, 3, {2, 4, 3, 5, 3, 0, 0, 0, 5, 6, 3, 0, 0,
                                   0, 0, 6, 1, 2, 3, 4, 5, 6, 0, 0, 0, 1}},
    {"rle4_padded_rows", 4, 3, 2, {5, 0x12, 0, 0, 0, 5, 0x34, 0x56, 0x70, 0, 0, 0, 0, 1}},
    {"rle8_no_end", 8, 4, 2, {4, 1, 0, 0, 2, 3, 2, 4}},
    {"rle8_extra_end_of_line", 8, 4, 2, {4, 1, 0, 0, 4, 2, 0, 0, 0, 0, 0, 1}},
    {"rle8_delta_past_top", 8, 4, 3, {4, 1, 0, 0, 0, 2, 1, 5, 2, 2, 0, 1}},
};

// `n` distinct colours.
std::vector<rgb> palette_of(size_t n) {
    std::vector<rgb> palette(n);
    for (size_t i = 0; i < n; ++i)
        palette[i] = {static_cast<unsigned char>(i * 40), static_cast<unsigned char>(i * 90 + 7),
                      static_cast<unsigned char>(255 - i * 10)};
    return palette;
}

bool write_seed(const std::string& path, const bmp_bytes::bytes& file) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr || std::fwrite(file.data(), 1, file.size(), out) != file.size() ||
        std::fclose(out) != 0) {
        std::perror(path.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <seed directory>\n", argv[0]);
        return 2;
    }
    for (const seed& s : seeds) {
        // Direct-colour seeds take their colours from a palette they do not store.
        const std::vector<rgb> palette =
            palette_of(static_cast<size_t>(s.colours != 0 ? s.colours : 24));
        // Runs and stretches of differing pixels, rows of odd width.
        bmp_bytes::picture p{7, 5, {}};
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x)
                p.pixels.push_back(
                    palette[static_cast<size_t>(x < 3 ? y : x * 5 + y) % palette.size()]);
        fields f;
        f.bits = s.bits;
        f.compression = s.compression;
        f.info_size = s.info_size;
        f.height = s.top_down ? -1 : 1;
        f.colours_used = static_cast<uint32_t>(s.colours);
        for (int i = 0; i < 3; ++i) f.masks[i] = s.masks[i];
        const bmp_bytes::bytes file =
            bmp_bytes::encode(p, f, s.colours != 0 ? palette : std::vector<rgb>{});
        if (!write_seed(std::string(argv[1]) + "/" + s.name + ".bmp", file)) return 1;
    }
    for (const rle_seed& s : rle_seeds) {
        fields f;
        f.width = s.width;
        f.height = s.height;
        f.bits = s.bits;
        f.compression = s.bits == 8 ? bmp_bytes::rle8_compression : bmp_bytes::rle4_compression;
        if (!write_seed(std::string(argv[1]) + "/" + s.name + ".bmp",
                        bmp_bytes::file(f, palette_of(size_t{1} << s.bits), s.stream)))
            return 1;
    }
    return 0;
}
