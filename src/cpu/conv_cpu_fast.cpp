#include "cpu/conv_cpu_fast.h"

#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "common/diagnostics.h"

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

// Every helper below is inlined into the strip filters, each built for its
// instruction set, so that the compiler vectorises them for it.
#define ALWAYS_INLINE inline __attribute__((always_inline))

using target_row = unsigned char* __restrict;
using source_row = const unsigned char* __restrict;

ALWAYS_INLINE uint16_t load_pair(const unsigned char* at) {
    uint16_t pair = 0;
    std::memcpy(&pair, at, sizeof pair);
    return pair;
}

ALWAYS_INLINE uint16_t even_byte(uint16_t pair) { return pair & 0xff; }
ALWAYS_INLINE uint16_t odd_byte(uint16_t pair) { return pair >> 8; }

ALWAYS_INLINE uint16_t filtered(uint16_t weight, uint16_t centre, uint16_t window_sum) {
    // |weight*centre - sum| <= 6375: 16 bits hold it.
    return static_cast<uint16_t>(
        std::clamp<int16_t>(static_cast<int16_t>(weight * centre - window_sum), 0, 255));
}

// The column sums of `pairs` pairs from the five rows starting at `top`.
ALWAYS_INLINE void sum_columns(source_row top, size_t stride, size_t pairs,
                               uint16_t* __restrict evens, uint16_t* __restrict odds) {
    for (size_t k = 0; k < pairs; ++k) {
        const unsigned char* at = top + 2 * k;
        const uint16_t rows[5] = {load_pair(at), load_pair(at + stride), load_pair(at + 2 * stride),
                                  load_pair(at + 3 * stride), load_pair(at + 4 * stride)};
        evens[k] =
            static_cast<uint16_t>(even_byte(rows[0]) + even_byte(rows[1]) + even_byte(rows[2]) +
                                  even_byte(rows[3]) + even_byte(rows[4]));
        odds[k] = static_cast<uint16_t>(odd_byte(rows[0]) + odd_byte(rows[1]) + odd_byte(rows[2]) +
                                        odd_byte(rows[3]) + odd_byte(rows[4]));
    }
}

// Moves the column sums of `pairs` pairs one row down.
ALWAYS_INLINE void slide_columns(source_row entering, source_row leaving, size_t pairs,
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
ALWAYS_INLINE void filter_pairs(const uint16_t* __restrict evens, const uint16_t* __restrict odds,
                                source_row centre, size_t pairs, uint16_t weight, target_row out) {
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

// Vectors of 16-bit lanes, one type a width: 16 bytes for SSE2 and NEON, 32
// for AVX2, 64 for AVX-512. The compiler's own vector operations, so one
// source builds for each; every function that takes them is inlined into a
// strip filter built for its instruction set, so none crosses a call.
using words16 = int16_t __attribute__((vector_size(16)));
using words32 = int16_t __attribute__((vector_size(32)));
using words64 = int16_t __attribute__((vector_size(64)));

// The pairs filter_pairs computes, a vector of pairs a step, where the
// compiler's loop is bound by its ten unaligned loads a step:
// - t = evens[k] + odds[k+1] and u = odds[k] + evens[k+2], kept from one
//   step to the next, give the window sums as t + t[3 on] + evens[k+6] and
//   u + u[3 on] + odds[k+6]; a two-vector shuffle moves t and u by three
//   lanes, so a step loads 7 vectors instead of 11;
// - the clamped halves go back into pairs with a shift and an or;
// - the step slides the sums it is done with, while they are in registers
//   and L1.
// Reads up to two vectors and two sums past the first pair of its last
// step, which the arrays hold (see filter_band). Returns the pairs it
// filtered, the rest are left to the loop.
template <class words>
struct vector_window {
    static constexpr size_t lanes = sizeof(words) / sizeof(int16_t);

    static ALWAYS_INLINE words load(const void* at) {
        words value;
        std::memcpy(&value, at, sizeof value);
        return value;
    }

    // Lanes 3 to lanes-1 of `from`, then lanes 0 to 2 of `next`.
    template <size_t... lane>
    static ALWAYS_INLINE words three_lanes_on(words from, words next,
                                              std::index_sequence<lane...> /*lanes*/) {
        return __builtin_shufflevector(from, next, static_cast<int>(lane + 3)...);
    }

    static ALWAYS_INLINE words clamp_to_byte(words value) {
        const words top = words{} + 255;
        value = value < 0 ? words{} : value;
        return value > top ? top : value;
    }

    static ALWAYS_INLINE words low_bytes(words pairs) { return pairs & 0xff; }
    static ALWAYS_INLINE words high_bytes(words pairs) { return pairs >> 8 & 0xff; }

    // `entering` and `leaving` are the rows that slide the sums of the pairs
    // filtered one row down, once the step no longer needs them; nullptr on
    // a strip's last row.
    static ALWAYS_INLINE size_t filter(uint16_t* evens, uint16_t* odds, const unsigned char* centre,
                                       size_t pairs, uint16_t weight, unsigned char* out,
                                       const unsigned char* entering,
                                       const unsigned char* leaving) {
        const size_t steps = pairs / lanes * lanes;
        if (steps == 0) return 0;
        constexpr auto shifted = std::make_index_sequence<lanes>{};
        const words weights = words{} + static_cast<int16_t>(weight);
        words t = load(evens) + load(odds + 1);
        words u = load(odds) + load(evens + 2);
        for (size_t k = 0; k < steps; k += lanes) {
            const words t_next = load(evens + k + lanes) + load(odds + k + lanes + 1);
            const words u_next = load(odds + k + lanes) + load(evens + k + lanes + 2);
            const words even_sum = t + three_lanes_on(t, t_next, shifted) + load(evens + k + 6);
            const words odd_sum = u + three_lanes_on(u, u_next, shifted) + load(odds + k + 6);
            const words p = load(centre + 2 * k);
            const words even = clamp_to_byte(low_bytes(p) * weights - even_sum);
            const words odd = clamp_to_byte(high_bytes(p) * weights - odd_sum);
            const words both = even | odd << 8;
            std::memcpy(out + 2 * k, &both, sizeof both);
            // Later steps read the sums from k + lanes on only.
            if (entering != nullptr) {
                const words in = load(entering + 2 * k);
                const words gone = load(leaving + 2 * k);
                const words moved_evens = load(evens + k) + low_bytes(in) - low_bytes(gone);
                const words moved_odds = load(odds + k) + high_bytes(in) - high_bytes(gone);
                std::memcpy(evens + k, &moved_evens, sizeof moved_evens);
                std::memcpy(odds + k, &moved_odds, sizeof moved_odds);
            }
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
ALWAYS_INLINE void filter_rows(const unsigned char* band_top, size_t stride, size_t pairs, int rows,
                               uint16_t weight, uint16_t* evens, uint16_t* odds,
                               unsigned char* out_first) {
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
                for (size_t at = 0; at < 2 * count; at += cache_line)
                    __builtin_prefetch(ahead + at);
            }
            const unsigned char* centre = top + 2 * stride + 6 + 2 * start;
            const unsigned char* leaving = top + 2 * start;
            const unsigned char* entering = leaving + 5 * stride;
            const size_t wide =
                wide_window::filter(evens + start, odds + start, centre, count, weight,
                                    out + 2 * start, slides ? entering : nullptr, leaving);
            filter_pairs(evens + start + wide, odds + start + wide, centre + 2 * wide, count - wide,
                         weight, out + 2 * (start + wide));
            // The strip's last chunk also moves the sums its right neighbours read.
            if (slides) {
                const size_t moved = start + count == pairs ? count + pair_reach : count;
                slide_columns(entering + 2 * wide, leaving + 2 * wide, moved - wide,
                              evens + start + wide, odds + start + wide);
            }
        }
    }
}

// filter_rows built for each instruction set, with the loops above inlined.
using strip_filter = void (*)(const unsigned char*, size_t, size_t, int, uint16_t, uint16_t*,
                              uint16_t*, unsigned char*);

template <class words>
ALWAYS_INLINE void vector_strip(const unsigned char* band_top, size_t stride, size_t pairs,
                                int rows, uint16_t weight, uint16_t* evens, uint16_t* odds,
                                unsigned char* out_first) {
    filter_rows<vector_window<words>>(band_top, stride, pairs, rows, weight, evens, odds,
                                      out_first);
}

#if defined(__x86_64__)
__attribute__((target("arch=x86-64-v4"))) void filter_strip_avx512(const unsigned char* band_top,
                                                                   size_t stride, size_t pairs,
                                                                   int rows, uint16_t weight,
                                                                   uint16_t* evens, uint16_t* odds,
                                                                   unsigned char* out_first) {
    vector_strip<words64>(band_top, stride, pairs, rows, weight, evens, odds, out_first);
}

__attribute__((target("arch=x86-64-v3"))) void filter_strip_avx2(const unsigned char* band_top,
                                                                 size_t stride, size_t pairs,
                                                                 int rows, uint16_t weight,
                                                                 uint16_t* evens, uint16_t* odds,
                                                                 unsigned char* out_first) {
    vector_strip<words32>(band_top, stride, pairs, rows, weight, evens, odds, out_first);
}
#endif

// SSE2 on x86-64, NEON on arm64: the baseline of each.
void filter_strip_baseline(const unsigned char* band_top, size_t stride, size_t pairs, int rows,
                           uint16_t weight, uint16_t* evens, uint16_t* odds,
                           unsigned char* out_first) {
    vector_strip<words16>(band_top, stride, pairs, rows, weight, evens, odds, out_first);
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

#if defined(__x86_64__)
// x86-64-v3 and v4, from the features that make them (the few more of v3,
// such as MOVBE and F16C, come with every AVX2 processor).
bool runs_avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
           __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("fma");
}

bool runs_avx512() {
    return runs_avx2() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512cd") && __builtin_cpu_supports("avx512dq") &&
           __builtin_cpu_supports("avx512vl");
}
#endif

bool runs_always() { return true; }

struct simd_path {
    const char* name;   // what LAPLACE_BENCH_SIMD takes
    const char* build;  // what the report shows
    strip_filter filter;
    bool (*runs)();
};

// Widest first; the last one runs on every processor of the architecture.
// SVE is left out: the arm64 hosts of CUDA GPUs (Grace, Thor, Spark) have
// 128-bit SVE units, the width NEON already fills.
constexpr simd_path paths[] = {
#if defined(__x86_64__)
    {"avx512", "x86-64-v4 (AVX-512)", filter_strip_avx512, runs_avx512},
    {"avx2", "x86-64-v3 (AVX2)", filter_strip_avx2, runs_avx2},
    {"sse2", "baseline (SSE2)", filter_strip_baseline, runs_always},
#elif defined(__aarch64__)
    {"neon", "armv8-a (NEON)", filter_strip_baseline, runs_always},
#else
    {"generic", "baseline (16-byte vectors)", filter_strip_baseline, runs_always},
#endif
};
constexpr int path_count = static_cast<int>(sizeof paths / sizeof paths[0]);

int widest_path() {
    int path = 0;
    while (!paths[path].runs()) ++path;
    return path;
}

// The path LAPLACE_BENCH_SIMD names when the processor runs it, else the
// widest it runs, with a notice saying why.
int chosen_path() {
    const char* asked = std::getenv("LAPLACE_BENCH_SIMD");
    const int widest = widest_path();
    if (asked == nullptr || *asked == '\0') return widest;
    std::string names;
    for (int path = 0; path < path_count; ++path) {
        if (std::strcmp(paths[path].name, asked) == 0) {
            if (paths[path].runs()) return path;
            report_notice((std::string("LAPLACE_BENCH_SIMD=") + asked +
                           ": this processor cannot run that path; running " + paths[widest].name)
                              .c_str());
            return widest;
        }
        names += std::string(names.empty() ? "" : ", ") + paths[path].name;
    }
    report_notice((std::string("LAPLACE_BENCH_SIMD=") + asked + ": no such path (this build has " +
                   names + "); running " + paths[widest].name)
                      .c_str());
    return widest;
}

int path_in_use() {
    static const int path = chosen_path();
    return path;
}

// Rows [first, end) of the frame, strip by strip.
void filter_band(strip_filter filter_strip, int first, int end, size_t stride, size_t row_bytes,
                 size_t strip, const unsigned char* in_frame, unsigned char* out_frame) {
    if (first >= end) return;
    // Aligned, so the slides' loads and stores of the sums never split a
    // line; room past the widest strip for the widest vector step's reach, zeroed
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

void conv_cpu_fast_on(int path, int height, int width, int padded_width,
                      const unsigned char* in_frame, unsigned char* out_frame) {
    if (height <= 0 || width <= 0) return;
    const size_t stride = 3 * static_cast<size_t>(padded_width);
    const size_t row_bytes = 3 * static_cast<size_t>(width);
    static const size_t strip = strip_bytes();
    const strip_filter filter_strip = paths[path].filter;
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

void conv_cpu_fast(int height, int width, int padded_width, const unsigned char* in_frame,
                   unsigned char* out_frame) {
    conv_cpu_fast_on(path_in_use(), height, width, padded_width, in_frame, out_frame);
}

int conv_cpu_fast_threads() { return omp_get_max_threads(); }

const char* conv_cpu_fast_clone() { return paths[path_in_use()].build; }

int conv_cpu_fast_path_count() { return path_count; }

const char* conv_cpu_fast_path_name(int path) { return paths[path].name; }

const char* conv_cpu_fast_path_build(int path) { return paths[path].build; }

bool conv_cpu_fast_path_runs(int path) { return paths[path].runs(); }
