#include "image/bmp_guard.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

constexpr size_t file_header_bytes = 14;
constexpr size_t out_info_bytes = 40;
constexpr size_t mask_bytes = 12;
// Where the red, green and blue masks sit, inside the 52-byte and larger info
// headers and right after the 40-byte one alike.
constexpr size_t masks_at = file_header_bytes + out_info_bytes;

constexpr uint32_t rgb_compression = 0;
constexpr uint32_t rle8_compression = 1;
constexpr uint32_t rle4_compression = 2;
constexpr uint32_t bitfields_compression = 3;

uint32_t le16(const unsigned char* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8; }

uint32_t le32(const unsigned char* p) { return le16(p) | le16(p + 2) << 16; }

void put16(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

void put32(unsigned char* p, uint32_t v) {
    put16(p, v & 0xffffu);
    put16(p + 2, v >> 16);
}

__attribute__((format(printf, 2, 3))) bool refuse(std::string* why, const char* format, ...) {
    char text[200];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    *why = text;
    return false;
}

// What a file that is not a BMP looks like, from the signature it starts
// with, so that a picture in another format is refused as such; nullptr when
// it is none of the usual ones.
const char* other_kind(const unsigned char* data, size_t size) {
    struct signature {
        const char* bytes;
        size_t size;
        const char* kind;
    };
    static const signature signatures[] = {
        {"\x89PNG\r\n\x1a\n", 8, "a PNG"},
        {"\xff\xd8\xff", 3, "a JPEG"},
        {"GIF8", 4, "a GIF"},
        {"II*\0", 4, "a TIFF"},
        {"MM\0*", 4, "a TIFF"},
        {"8BPS", 4, "a Photoshop image"},
        {"\x01\xda", 2, "an SGI image"},
    };
    for (const signature& s : signatures) {
        if (size >= s.size && std::memcmp(data, s.bytes, s.size) == 0) return s.kind;
    }
    if (size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WEBP", 4) == 0)
        return "a WebP";
    if (size >= 2 && data[0] == 'P' && data[1] >= '1' && data[1] <= '6') return "a Netpbm image";
    return nullptr;
}

bool truncated(std::string* why, size_t have, uint64_t need) {
    return refuse(why, "truncated: %zu of %llu bytes", have, static_cast<unsigned long long>(need));
}

bool known_info_size(uint32_t size) {
    return size == 12 || size == 40 || size == 52 || size == 56 || size == 108 || size == 124;
}

bool supported_pair(uint32_t bits, uint32_t compression) {
    switch (compression) {
        case rgb_compression:
            return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
        case rle8_compression:
            return bits == 8;
        case rle4_compression:
            return bits == 4;
        case bitfields_compression:
            return bits == 16 || bits == 32;
        default:
            return false;
    }
}

const char* compression_name(uint32_t compression) {
    static const char* const names[] = {
        "none", "RLE8", "RLE4", "bit fields", "JPEG", "PNG", "alpha bit fields"};
    return compression < sizeof names / sizeof names[0] ? names[compression] : "unknown";
}

// Where one colour channel sits in a direct-colour pixel.
struct channel {
    int shift = 0;  // of its lowest bit
    int width = 0;  // in bits; 0 for a channel the pixel does not hold
};

// Reads the masks as channels. Returns false for masks that are not one run
// of bits, that overlap or that reach past the pixel.
bool channels_of(const uint32_t masks[3], uint32_t bits, channel out[3]) {
    const uint64_t pixel = (uint64_t{1} << bits) - 1;
    if ((masks[0] & masks[1]) != 0 || (masks[0] & masks[2]) != 0 || (masks[1] & masks[2]) != 0)
        return false;
    for (int i = 0; i < 3; ++i) {
        const uint32_t mask = masks[i];
        out[i] = channel{};
        if (mask == 0) continue;
        if (mask > pixel) return false;
        while (((mask >> out[i].shift) & 1u) == 0) ++out[i].shift;
        const uint32_t run = mask >> out[i].shift;
        if ((run & (run + 1)) != 0) return false;
        while (out[i].width < 32 && ((run >> out[i].width) & 1u) != 0) ++out[i].width;
    }
    return true;
}

// 8-bit levels of a channel, indexed by its top 8 bits (all of them when it
// is narrower). A narrower channel repeats its bits downwards until 8 are
// filled, so that its largest value is 255 and its steps stay even, as common
// viewers show it; a wider one is its top 8 bits.
void levels_of(channel c, unsigned char levels[256]) {
    const int n = c.width < 8 ? c.width : 8;
    for (uint32_t v = 0; v < 256; ++v) {
        uint32_t level = 0;
        for (int shift = 8 - n; n != 0 && shift > -n; shift -= n)
            level |= shift >= 0 ? v << shift : v >> -shift;
        levels[v] = static_cast<unsigned char>(level);
    }
}

// Widens 16- or 32-bit direct-colour rows, `bits` a pixel, into 24-bit BGR
// rows of `dst_stride` bytes, in the order the file stores its rows.
void widen_rows(const unsigned char* src, uint32_t bits, size_t width, size_t rows,
                const channel channels[3], unsigned char* dst, size_t dst_stride) {
    const size_t src_stride = (width * bits + 31) / 32 * 4;
    const size_t pixel_bytes = bits / 8;
    unsigned char levels[3][256];
    // Each channel's top 8 bits, or all of them: where they start and their mask.
    int top[3];
    uint32_t top_mask[3];
    for (int i = 0; i < 3; ++i) {
        const int width = channels[i].width;
        levels_of(channels[i], levels[i]);
        top[i] = channels[i].shift + (width > 8 ? width - 8 : 0);
        top_mask[i] = (1u << (width < 8 ? width : 8)) - 1;
    }
    for (size_t y = 0; y < rows; ++y) {
        const unsigned char* in = src + y * src_stride;
        unsigned char* out = dst + y * dst_stride;
        for (size_t x = 0; x < width; ++x, in += pixel_bytes, out += 3) {
            const uint32_t pixel = pixel_bytes == 2 ? le16(in) : le32(in);
            for (int i = 0; i < 3; ++i) out[2 - i] = levels[i][(pixel >> top[i]) & top_mask[i]];
        }
    }
}

// Expands RLE4/RLE8 data into 8-bit indices, `stride` bytes a row, in the
// order the file stores its rows. `dst` starts zeroed, so pixels the data
// skips, and rows it never reaches, are index 0.
//
// Besides well-formed data, it reads what common encoders write and common
// decoders read: runs past the end of a row are cut there (ImageMagick
// encodes each row's padding too), end-of-lines after the last row are
// ignored, the data may end without its end-of-bitmap marker once every row is
// complete, and a delta past the last row ends the picture, whatever follows.
// Pixels after the last row, deltas past the right edge and data cut inside a
// packet are refused.
bool expand_rle(const unsigned char* src, size_t size, uint32_t bits, size_t width, size_t rows,
                unsigned char* dst, size_t stride, std::string* why) {
    size_t at = 0;
    size_t x = 0;
    size_t y = 0;
    for (;;) {
        if (size - at < 2) {
            const bool complete = y >= rows || (y + 1 == rows && x == width);
            if (at == size && complete) return true;
            return refuse(why, "truncated: RLE data ends before its end-of-bitmap marker");
        }
        const size_t count = src[at];
        const unsigned value = src[at + 1];
        at += 2;
        if (count == 0 && value == 1) return true;
        if (count == 0 && value == 0) {
            x = 0;
            if (y < rows) ++y;
            continue;
        }
        if (count == 0 && value == 2) {
            if (size - at < 2)
                return refuse(why, "truncated: RLE data ends before its end-of-bitmap marker");
            x += src[at];
            y += src[at + 1];
            at += 2;
            if (y >= rows) return true;
            if (x > width)
                return refuse(why, "RLE data moves past the right edge (%zu×%zu pixels)", width,
                              rows);
            continue;
        }
        // `count` copies of `value`, or after a zero count `value` pixels
        // stored as they are, padded to an even number of bytes.
        const bool literal = count == 0;
        const size_t n = literal ? value : count;
        if (y >= rows)
            return refuse(why, "RLE data runs past the image (%zu×%zu pixels)", width, rows);
        const size_t literal_bytes = literal ? ((bits == 8 ? n : (n + 1) / 2) + 1) / 2 * 2 : 0;
        if (size - at < literal_bytes)
            return refuse(why, "truncated: RLE data ends before its end-of-bitmap marker");
        const size_t kept = n < width - x ? n : width - x;
        unsigned char* out = dst + y * stride + x;
        for (size_t i = 0; i < kept; ++i) {
            const unsigned byte = literal ? src[at + (bits == 8 ? i : i / 2)] : value;
            out[i] = static_cast<unsigned char>(bits == 8    ? byte
                                                : i % 2 == 0 ? byte >> 4
                                                             : byte & 15u);
        }
        at += literal_bytes;
        x += kept;
    }
}

}  // namespace

bool guard_bmp(const unsigned char* data, size_t size, bmp_input* out, std::string* why) {
    if (size == 0) return refuse(why, "empty file (no BM signature)");
    if (size < 2 || data[0] != 'B' || data[1] != 'M') {
        const char* kind = other_kind(data, size);
        return refuse(why, "not a BMP file (%s%s); laplace_bench reads BMP only",
                      kind != nullptr ? "it starts like " : "no BM signature",
                      kind != nullptr ? kind : "");
    }
    if (size > bmp_max_file_bytes)
        return refuse(why, "file of %zu bytes exceeds the limit of %llu bytes", size,
                      static_cast<unsigned long long>(bmp_max_file_bytes));
    if (size < file_header_bytes + 4) return truncated(why, size, file_header_bytes + 4);
    const unsigned char* info = data + file_header_bytes;
    const uint32_t info_size = le32(info);
    if (!known_info_size(info_size))
        return refuse(why, "unsupported: %u-byte info header", info_size);
    const size_t headers = file_header_bytes + info_size;
    if (size < headers) return truncated(why, size, headers);

    // The 12-byte OS/2 header has unsigned 16-bit sides and no compression.
    const bool os2 = info_size == 12;
    const int64_t width =
        os2 ? int64_t{le16(info + 4)} : int64_t{static_cast<int32_t>(le32(info + 4))};
    const int64_t height =
        os2 ? int64_t{le16(info + 6)} : int64_t{static_cast<int32_t>(le32(info + 8))};
    const uint32_t planes = le16(info + (os2 ? 8 : 12));
    const uint32_t bits = le16(info + (os2 ? 10 : 14));
    const uint32_t compression = os2 ? rgb_compression : le32(info + 16);
    const uint32_t colours_used = os2 ? 0 : le32(info + 32);

    if (planes != 1) return refuse(why, "unsupported: %u colour planes (BMP has 1)", planes);
    if (!supported_pair(bits, compression))
        return refuse(why, "unsupported: %u-bit with compression %u (%s)", bits, compression,
                      compression_name(compression));
    if (height == INT32_MIN)
        return refuse(why, "invalid height %lld", static_cast<long long>(height));
    if (width <= 0 || height == 0)
        return refuse(why, "invalid size %lld×%lld pixels", static_cast<long long>(width),
                      static_cast<long long>(height));
    const uint64_t columns = static_cast<uint64_t>(width);
    const uint64_t rows = static_cast<uint64_t>(height < 0 ? -height : height);
    if (columns * rows > bmp_max_pixels)
        return refuse(why, "%llu×%llu pixels exceeds the limit of %llu pixels (16384×16384)",
                      static_cast<unsigned long long>(columns),
                      static_cast<unsigned long long>(rows),
                      static_cast<unsigned long long>(bmp_max_pixels));
    if (columns > bmp_max_side || rows > bmp_max_side)
        return refuse(why, "%llu×%llu pixels: a side exceeds the limit of %llu",
                      static_cast<unsigned long long>(columns),
                      static_cast<unsigned long long>(rows),
                      static_cast<unsigned long long>(bmp_max_side));

    const bool bitfields = compression == bitfields_compression;
    // DevIL widens channels narrower than 8 bits by a shift alone (5-bit 31
    // becomes 248, not 255), so the guard widens such pixels itself.
    const bool widen = bits == 16 || bitfields;
    const size_t masks_end = masks_at + mask_bytes;
    if (bitfields && size < masks_end) return truncated(why, size, masks_end);
    // Without bit fields, 16-bit pixels are 5-5-5.
    uint32_t masks[3] = {0x7c00, 0x03e0, 0x001f};
    if (bitfields)
        for (size_t i = 0; i < 3; ++i) masks[i] = le32(data + masks_at + 4 * i);
    channel channels[3];
    if (widen && !channels_of(masks, bits, channels))
        return refuse(why, "unsupported: bit field masks red %08x, green %08x, blue %08x", masks[0],
                      masks[1], masks[2]);

    // Images of more than 8 bits may carry a palette as a hint; it goes unused.
    const uint64_t entries = bits <= 8 ? uint64_t{1} << bits : 0;
    if (bits <= 8 && colours_used > entries)
        return refuse(why, "palette of %u colours is more than %u-bit pixels can index",
                      colours_used, bits);
    const size_t palette_count = bits > 8 ? 0 : colours_used != 0 ? colours_used : entries;
    const size_t entry_bytes = os2 ? 3 : 4;
    const size_t palette_at = info_size == out_info_bytes && bitfields ? masks_end : headers;
    const uint64_t palette_end = palette_at + uint64_t{palette_count} * entry_bytes;
    if (size < palette_end) return truncated(why, size, palette_end);

    const uint32_t offset = le32(data + 10);
    if (offset < palette_at)
        return refuse(why, "pixel data offset %u lies inside the %zu bytes of headers", offset,
                      palette_at);
    if (offset > size)
        return refuse(why, "pixel data offset %u is past the end of the file (%zu bytes)", offset,
                      size);

    const bool rle = compression == rle8_compression || compression == rle4_compression;
    const uint32_t out_bits = rle ? 8 : widen ? 24 : bits;
    const uint64_t stride = (columns * out_bits + 31) / 32 * 4;
    const uint64_t pixel_bytes = stride * rows;
    const uint64_t file_pixel_bytes = (columns * bits + 31) / 32 * 4 * rows;
    if (!rle && size - offset < file_pixel_bytes)
        return truncated(why, size, offset + file_pixel_bytes);

    const size_t out_entries = out_bits <= 8 ? size_t{1} << out_bits : 0;
    const size_t out_offset = file_header_bytes + out_info_bytes + out_entries * 4;
    std::vector<unsigned char>& b = out->bytes;
    b.assign(out_offset, 0);
    b[0] = 'B';
    b[1] = 'M';
    put32(&b[2], static_cast<uint32_t>(out_offset + pixel_bytes));
    put32(&b[10], static_cast<uint32_t>(out_offset));
    unsigned char* o = &b[file_header_bytes];
    put32(o, out_info_bytes);
    put32(o + 4, static_cast<uint32_t>(width));
    put32(o + 8, static_cast<uint32_t>(height));
    put16(o + 12, 1);
    put16(o + 14, out_bits);
    put32(o + 16, rgb_compression);
    put32(o + 20, static_cast<uint32_t>(pixel_bytes));
    if (!os2) std::memcpy(o + 24, info + 24, 8);  // resolution: unused, kept as it was
    put32(o + 32, static_cast<uint32_t>(out_entries));
    unsigned char* palette = b.data() + (out_offset - out_entries * 4);
    for (size_t i = 0; i < palette_count; ++i)
        std::memcpy(palette + 4 * i, data + palette_at + i * entry_bytes, 3);

    out->width = static_cast<uint32_t>(columns);
    out->height = static_cast<uint32_t>(rows);
    out->bits = bits;
    char kind[32];
    std::snprintf(kind, sizeof kind, "%u-bit%s", bits, rle ? " RLE" : bits <= 8 ? " paletted" : "");
    out->kind = kind;

    // Most files already are exactly what would be written: then DevIL reads
    // the original and a large image is not copied once more.
    out->rows_at = 0;
    out->rows_bytes = 0;
    out->as_is = !rle && !widen && size == out_offset + pixel_bytes &&
                 std::memcmp(b.data(), data, out_offset) == 0;
    if (out->as_is) {
        b.clear();
        return true;
    }
    if (!rle && !widen) {
        out->rows_at = offset;
        out->rows_bytes = pixel_bytes;
        return true;
    }
    b.resize(out_offset + pixel_bytes, 0);
    if (rle) {
        if (!expand_rle(data + offset, size - offset, bits, columns, rows, &b[out_offset], stride,
                        why))
            return false;
    } else {
        widen_rows(data + offset, bits, columns, rows, channels, &b[out_offset], stride);
    }
    return true;
}

void append_kept_rows(const unsigned char* data, bmp_input* in) {
    if (in->rows_at == 0) return;
    in->bytes.insert(in->bytes.end(), data + in->rows_at, data + in->rows_at + in->rows_bytes);
    in->rows_at = 0;
    in->rows_bytes = 0;
}
