#include "cpu/conv_cpu_fast.h"

#include <immintrin.h>
#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

// Layout of the work. A row's bytes are taken in pairs, as little-endian
// 16-bit words: the low byte is the even byte, the high one the odd byte. The
// column sums (each byte's sum over the five rows of its window) are kept in
// two arrays, one for the even bytes and one for the odd ones, so a vector
// separates a pair with a mask and a shift instead of widening shuffles.
// A byte's window takes the same channel of five pixels, 3 bytes apart:
//   even byte 2k: evens[k] + odds[k+1] + evens[k+3] + odds[k+4] + evens[k+6]
//   odd byte 2k+1: odds[k] + evens[k+2] + odds[k+3] + evens[k+5] + odds[k+6]
// The column sums are carried from one output row to the next (add the row
// that enters the window, take away the one that leaves), so each input byte
// is read from memory once.

namespace {

// How far right of a byte its window reaches: four pixels of three bytes.
constexpr size_t window_reach = 12;
constexpr size_t pair_reach = window_reach / 2;
constexpr size_t cache_line = 64;
// Pairs filtered between two slides: the sums just read are still in L1 when
// they are updated, and the prefetch of the next row runs ahead in small steps.
constexpr size_t chunk_pairs = 256;

using target_row = unsigned char* __restrict;
using source_row = const unsigned char* __restrict;

inline uint16_t load_pair(const unsigned char* at) {
    uint16_t pair = 0;
    std::memcpy(&pair, at, sizeof pair);
    return pair;
}

inline uint16_t even_byte(uint16_t pair) { return pair & 0xff; }
inline uint16_t odd_byte(uint16_t pair) { return pair >> 8; }

inline uint16_t filtered(uint16_t weight, uint16_t centre, uint16_t window_sum) {
    // |weight*centre - sum| <= 6375: 16 bits hold it.
    return static_cast<uint16_t>(std::clamp<int16_t>(
        static_cast<int16_t>(weight * centre - window_sum), 0, 255));
}

// The column sums of `pairs` pairs from the five rows starting at `top`.
inline void sum_columns(source_row top, size_t stride, size_t pairs,
                                      uint16_t* __restrict evens, uint16_t* __restrict odds) {
    for (size_t k = 0; k < pairs; ++k) {
        const unsigned char* at = top + 2 * k;
        const uint16_t rows[5] = {load_pair(at), load_pair(at + stride), load_pair(at + 2 * stride),
                                  load_pair(at + 3 * stride), load_pair(at + 4 * stride)};
        evens[k] = static_cast<uint16_t>(even_byte(rows[0]) + even_byte(rows[1]) +
                                         even_byte(rows[2]) + even_byte(rows[3]) +
                                         even_byte(rows[4]));
        odds[k] = static_cast<uint16_t>(odd_byte(rows[0]) + odd_byte(rows[1]) + odd_byte(rows[2]) +
                                        odd_byte(rows[3]) + odd_byte(rows[4]));
    }
}

// Moves the column sums of `pairs` pairs one row down.
inline void slide_columns(source_row entering, source_row leaving, size_t pairs,
                                        uint16_t* __restrict evens, uint16_t* __restrict odds) {
    for (size_t k = 0; k < pairs; ++k) {
        const uint16_t in = load_pair(entering + 2 * k);
        const uint16_t out = load_pair(leaving + 2 * k);
        evens[k] = static_cast<uint16_t>(evens[k] + even_byte(in) - even_byte(out));
        odds[k] = static_cast<uint16_t>(odds[k] + odd_byte(in) - odd_byte(out));
    }
}

// `pairs` output pairs from the column sums and the centre row. `weight` is
// 25, passed at run time: with the constant in sight the compiler builds
// 25*p from shifts and adds, four instructions where one multiply does.
inline void filter_pairs(const uint16_t* __restrict evens,
                                       const uint16_t* __restrict odds, source_row centre,
                                       size_t pairs, uint16_t weight, target_row out) {
    for (size_t k = 0; k < pairs; ++k) {
        const auto even_sum = static_cast<uint16_t>(evens[k] + odds[k + 1] + evens[k + 3] +
                                                    odds[k + 4] + evens[k + 6]);
        const auto odd_sum = static_cast<uint16_t>(odds[k] + evens[k + 2] + odds[k + 3] +
                                                   evens[k + 5] + odds[k + 6]);
        const uint16_t p = load_pair(centre + 2 * k);
        const auto both = static_cast<uint16_t>(filtered(weight, even_byte(p), even_sum) |
                                                filtered(weight, odd_byte(p), odd_sum) << 8);
        std::memcpy(out + 2 * k, &both, sizeof both);
    }
}

// Processors without AVX-512 filter every pair with the loop above.
struct no_wide_window {
    static size_t filter(const uint16_t* /*evens*/, const uint16_t* /*odds*/,
                         const unsigned char* /*centre*/, size_t /*pairs*/, unsigned char* /*out*/) {
        return 0;
    }
};

// The same pairs by hand for AVX-512 BW, 32 pairs (64 output bytes) a step,
// where the compiler's loop is bound by its ten unaligned loads a step:
// - t = evens[k] + odds[k+1] and u = odds[k] + evens[k+2], kept from one
//   step to the next, give the window sums as t + t[3 on] + evens[k+6] and
//   u + u[3 on] + odds[k+6]; a two-vector permute moves t and u by three
//   lanes, so a step loads 7 vectors instead of 11;
// - one multiply-add of unsigned bytes by (25, 0) or (0, 25) words takes a
//   pair apart and weighs its centre at once;
// - a saturating pack clamps both halves to bytes, and a byte shuffle puts
//   them back in pairs.
// Reads up to 66 sums past the first pair of its last step, which the
// arrays hold (see filter_band). Returns the pairs it filtered, the rest
// are left to the loop.
struct avx512_window {
    // 32 signed 16-bit lanes: adds and subtracts are the compiler's own.
    using words = int16_t __attribute__((vector_size(64)));

    __attribute__((target("arch=x86-64-v4"))) static words load(const void* at) {
        return (words)_mm512_loadu_si512(at);
    }

    // Lanes 3 to 31 of `from`, then lanes 0 to 2 of `next`.
    __attribute__((target("arch=x86-64-v4"))) static words three_lanes_on(words from, words next) {
        const __m512i order = _mm512_set_epi16(34, 33, 32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22,
                                               21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9,
                                               8, 7, 6, 5, 4, 3);
        return (words)_mm512_permutex2var_epi16((__m512i)from, order, (__m512i)next);
    }

    __attribute__((target("arch=x86-64-v4"))) static size_t filter(
        const uint16_t* evens, const uint16_t* odds, const unsigned char* centre, size_t pairs,
        unsigned char* out) {
        constexpr size_t lanes = 32;
        const size_t steps = pairs / lanes * lanes;
        if (steps == 0) return 0;
        const __m512i even_weight = _mm512_set1_epi16(25);
        const __m512i odd_weight = _mm512_set1_epi16(25 << 8);
        // Bytes 0, 8, 1, 9, ... 7, 15 of each 16-byte lane: the pack's
        // even half and odd half taken in turns.
        const __m512i in_pairs =
            _mm512_set4_epi32(0x0f070e06, 0x0d050c04, 0x0b030a02, 0x09010800);
        words t = load(evens) + load(odds + 1);
        words u = load(odds) + load(evens + 2);
        for (size_t k = 0; k < steps; k += lanes) {
            const words t_next = load(evens + k + 32) + load(odds + k + 33);
            const words u_next = load(odds + k + 32) + load(evens + k + 34);
            const words even_sum = t + three_lanes_on(t, t_next) + load(evens + k + 6);
            const words odd_sum = u + three_lanes_on(u, u_next) + load(odds + k + 6);
            const __m512i p = _mm512_loadu_si512(centre + 2 * k);
            const words even = (words)_mm512_maddubs_epi16(p, even_weight) - even_sum;
            const words odd = (words)_mm512_maddubs_epi16(p, odd_weight) - odd_sum;
            _mm512_storeu_si512(out + 2 * k, _mm512_shuffle_epi8(_mm512_packus_epi16(
                                                 (__m512i)even, (__m512i)odd), in_pairs));
            t = t_next;
            u = u_next;
        }
        return steps;
    }
};

// One strip of `pairs` pairs of columns over `rows` output rows: `band_top`
// is the window's top row for the first of them, `out_first` that row's
// first output byte. `evens` and `odds` hold the strip's sums.
template <class wide_window>
void filter_rows(const unsigned char* band_top, size_t stride, size_t pairs, int rows,
                 uint16_t weight, uint16_t* evens, uint16_t* odds, unsigned char* out_first) {
    sum_columns(band_top, stride, pairs + pair_reach, evens, odds);
    for (int row = 0; row < rows; ++row) {
        const unsigned char* top = band_top + static_cast<size_t>(row) * stride;
        unsigned char* out = out_first + static_cast<size_t>(row) * stride;
        const bool slides = row + 1 < rows;
        for (size_t start = 0; start < pairs; start += chunk_pairs) {
            const size_t count = std::min(chunk_pairs, pairs - start);
            // The row that enters the window after the next one: by the time
            // it is needed it is in the cache.
            if (row + 2 < rows) {
                const unsigned char* ahead = top + 6 * stride + 2 * start;
                for (size_t at = 0; at < 2 * count; at += cache_line) __builtin_prefetch(ahead + at);
            }
            const unsigned char* centre = top + 2 * stride + 6 + 2 * start;
            const size_t wide = wide_window::filter(evens + start, odds + start, centre, count,
                                                    out + 2 * start);
            filter_pairs(evens + start + wide, odds + start + wide, centre + 2 * wide,
                         count - wide, weight, out + 2 * (start + wide));
            // The strip's last chunk also moves the sums its right neighbours read.
            if (slides) {
                const size_t moved = start + count == pairs ? count + pair_reach : count;
                slide_columns(top + 5 * stride + 2 * start, top + 2 * start, moved, evens + start,
                              odds + start);
            }
        }
    }
}

// filter_rows built for each instruction set, with the loops above inlined.
using strip_filter = void (*)(const unsigned char*, size_t, size_t, int, uint16_t, uint16_t*,
                              uint16_t*, unsigned char*);

__attribute__((target("arch=x86-64-v4"))) void filter_strip_avx512(
    const unsigned char* band_top, size_t stride, size_t pairs, int rows, uint16_t weight,
    uint16_t* evens, uint16_t* odds, unsigned char* out_first) {
    filter_rows<avx512_window>(band_top, stride, pairs, rows, weight, evens, odds, out_first);
}

// AVX2 or the baseline, picked at load time.
__attribute__((target_clones("arch=x86-64-v3", "default"))) void filter_strip_generic(
    const unsigned char* band_top, size_t stride, size_t pairs, int rows, uint16_t weight,
    uint16_t* evens, uint16_t* odds, unsigned char* out_first) {
    filter_rows<no_wide_window>(band_top, stride, pairs, rows, weight, evens, odds, out_first);
}

// The last byte of a row of odd length, the plain way.
unsigned char window_value(const unsigned char* top, size_t stride) {
    int sum = 0;
    for (size_t row = 0; row < 5; ++row) {
        for (size_t pixel = 0; pixel < 5; ++pixel) sum += top[row * stride + 3 * pixel];
    }
    return static_cast<unsigned char>(std::clamp(25 * top[2 * stride + 6] - sum, 0, 255));
}

// Bytes of a row filtered as one strip: its five input rows, the output row,
// the column sums (two bytes a byte) and the prefetched row, nine bytes a
// byte, stay in the L1 data cache the processor reports. Narrower strips
// cost more than they save: each row of a strip is a short stream the
// hardware prefetchers start anew (4 KB strips ran 5-10% faster than 2 KB
// ones at 3840x2160 with a 48 KB L1).
constexpr size_t max_strip = 8192;
size_t strip_bytes() {
    const long reported = sysconf(_SC_LEVEL1_DCACHE_SIZE);
    const size_t l1 = reported > 0 ? static_cast<size_t>(reported) : size_t{32} * 1024;
    const size_t step = 2 * cache_line;
    return std::clamp(l1 / 12 / step * step, step, max_strip);
}

enum class isa { baseline, avx2, avx512 };

// The ISA level the processor has, from the features that make it (the few
// more of x86-64-v3, such as MOVBE and F16C, come with every AVX2 processor):
// the same test the clones' resolver makes.
isa instruction_set() {
    __builtin_cpu_init();
    const bool v3 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
                    __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("fma");
    const bool v4 = v3 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                    __builtin_cpu_supports("avx512cd") && __builtin_cpu_supports("avx512dq") &&
                    __builtin_cpu_supports("avx512vl");
    if (v4) return isa::avx512;
    return v3 ? isa::avx2 : isa::baseline;
}

// Rows [first, end) of the frame, strip by strip.
void filter_band(strip_filter filter_strip, int first, int end, size_t stride, size_t row_bytes,
                 size_t strip, const unsigned char* in_frame, unsigned char* out_frame) {
    if (first >= end) return;
    // Aligned, so the slides' loads and stores of the sums never split a
    // line; room past the widest strip for the AVX-512 step's reach, zeroed
    // so that what it reads there (and does not use) is defined.
    alignas(cache_line) uint16_t evens[max_strip / 2 + 2 * cache_line] = {};
    alignas(cache_line) uint16_t odds[max_strip / 2 + 2 * cache_line] = {};
    const unsigned char* band_top = in_frame + static_cast<size_t>(first) * stride;
    unsigned char* out_first = out_frame + static_cast<size_t>(first + 2) * stride + 6;
    const size_t paired_bytes = row_bytes & ~size_t{1};
    uint16_t weight = 25;
    __asm__("" : "+r"(weight));  // hidden from the optimiser, see filter_pairs
    // Strips of one width, not full ones and a narrow last: a narrow strip
    // pays a strip's start on every row for few bytes.
    const size_t strip_count = (paired_bytes + strip - 1) / strip;
    const size_t step = 2 * cache_line;
    const size_t width = (paired_bytes / std::max<size_t>(strip_count, 1) + step - 1) / step * step;
    for (size_t start = 0; start < paired_bytes; start += width) {
        filter_strip(band_top + start, stride, std::min(width, paired_bytes - start) / 2,
                     end - first, weight, evens, odds, out_first + start);
    }
    if (paired_bytes == row_bytes) return;
    for (int row = 0; row < end - first; ++row) {
        const size_t offset = static_cast<size_t>(row) * stride + paired_bytes;
        out_first[offset] = window_value(band_top + offset, stride);
    }
}

}  // namespace

void conv_cpu_fast(int height, int width, int padded_width, const unsigned char* in_frame,
                   unsigned char* out_frame) {
    if (height <= 0 || width <= 0) return;
    const size_t stride = 3 * static_cast<size_t>(padded_width);
    const size_t row_bytes = 3 * static_cast<size_t>(width);
    static const size_t strip = strip_bytes();
    static const strip_filter filter_strip =
        instruction_set() == isa::avx512 ? filter_strip_avx512 : filter_strip_generic;
    // One band of neighbouring rows a thread: the column sums are carried
    // down a band, so only its first row sums five rows.
#pragma omp parallel
    {
        const auto threads = static_cast<long>(omp_get_num_threads());
        const auto thread = static_cast<long>(omp_get_thread_num());
        filter_band(filter_strip, static_cast<int>(height * thread / threads),
                    static_cast<int>(height * (thread + 1) / threads), stride, row_bytes, strip,
                    in_frame, out_frame);
    }
}

int conv_cpu_fast_threads() { return omp_get_max_threads(); }

const char* conv_cpu_fast_clone() {
    switch (instruction_set()) {
        case isa::avx512:
            return "x86-64-v4 (AVX-512)";
        case isa::avx2:
            return "x86-64-v3 (AVX2)";
        case isa::baseline:
            break;
    }
    return "baseline (SSE2)";
}
