#include "cpu/conv_cpu_fast.h"

#include <omp.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "common/diagnostics.h"

// Layout of the work. A byte's window takes the same channel of five pixels,
// 3 bytes apart, on five rows. Its sum is built in two steps:
// - the column sums, one 16-bit word a byte of the row: the sum of the five
//   rows' bytes in that column, carried from one output row to the next (add
//   the row that enters the window, take away the one that leaves);
// - the window sum of the byte whose window starts at column j:
//   sums[j] + sums[j+3] + sums[j+6] + sums[j+9] + sums[j+12].
// The vectors take a row's even bytes and its odd bytes apart, as the low and
// high byte of 16-bit words (a mask and a shift, where widening bytes in order
// takes a shuffle each, and shuffles have half the ports of adds): the column
// sums are kept as two planes, the even bytes' and the odd bytes', and an
// output vector is the even and the odd results put back together. A
// neighbour 3 bytes away has the other parity, so each window sum pairs the
// planes: with pair[j] = sums[j] + sums[j+3], the window sum is
// pair[j] + pair[j+6] + sums[j+12], three terms instead of five.
// Each output row is filtered in steps of one vector of bytes from the
// strip's start, each step sliding the sums it has just read one row down
// while they are in registers; the bytes right of those steps by a vector
// that overlaps them (see vector_rows::right_edge). No byte-by-byte loop but
// on strips narrower than two such vectors.

namespace {

// How far right of a byte its window reaches: four pixels of three bytes.
constexpr size_t window_reach = 12;
constexpr size_t cache_line = 64;
// Bytes filtered between two rounds of prefetches: the prefetches of the rows
// ahead keep pace with the filter in small steps.
constexpr size_t chunk_bytes = 256;
// The widest vector's 16-bit lanes: the filter loads sums up to a vector and
// a few words past the strip's last (see vector_rows::filter).
constexpr size_t max_lanes = 32;
// Bytes of a row filtered as one strip: a whole 4K row. Its five input rows
// and its sums stay in L2, and each row is one long stream for the hardware
// prefetchers (strips sized to L1 took twice as long at 3840x2160: every row of a
// strip is a short stream the prefetchers start anew).
constexpr size_t max_strip = 16384;
// Words of one plane of column sums (see above): half a strip and its
// window's reach, and the vectors the steps read past them; a whole number of
// cache lines, so that both planes start on one.
constexpr size_t plane_words = max_strip / 2 + 2 * max_lanes;
static_assert(plane_words % (cache_line / 2) == 0);

// Every helper below is inlined into the strip filters, each built for its
// instruction set, so that the compiler vectorises them for it.
#define ALWAYS_INLINE inline __attribute__((always_inline))

using target_row = unsigned char* __restrict;
using source_row = const unsigned char* __restrict;

// The column sum of byte j of the strip, in its parity's plane.
ALWAYS_INLINE uint16_t& sum_of(uint16_t* sums, size_t j) {
    return sums[j % 2 * plane_words + j / 2];
}

ALWAYS_INLINE unsigned char filtered(uint16_t weight, uint16_t centre, uint16_t window_sum) {
    // |weight*centre - sum| <= 6375: 16 bits hold it.
    return static_cast<unsigned char>(
        std::clamp<int16_t>(static_cast<int16_t>(weight * centre - window_sum), 0, 255));
}

ALWAYS_INLINE uint16_t window_sum(uint16_t* sums, size_t j) {
    return static_cast<uint16_t>(sum_of(sums, j) + sum_of(sums, j + 3) + sum_of(sums, j + 6) +
                                 sum_of(sums, j + 9) + sum_of(sums, j + 12));
}

// The column sums of `count` bytes from the five rows starting at `top`.
ALWAYS_INLINE void sum_columns(source_row top, size_t stride, size_t count, uint16_t* sums) {
    for (size_t k = 0; k < count; ++k) {
        sum_of(sums, k) = static_cast<uint16_t>(top[k] + top[k + stride] + top[k + 2 * stride] +
                                                top[k + 3 * stride] + top[k + 4 * stride]);
    }
}

// Moves the column sums of `count` bytes one row down.
ALWAYS_INLINE void slide_columns(source_row entering, source_row leaving, size_t count,
                                 uint16_t* sums) {
    for (size_t k = 0; k < count; ++k)
        sum_of(sums, k) = static_cast<uint16_t>(sum_of(sums, k) + entering[k] - leaving[k]);
}

// `count` output bytes from the column sums and the centre row. `weight` is
// 25, passed at run time: with the constant in sight the compiler builds
// 25*p from shifts and adds, four instructions where one multiply does.
ALWAYS_INLINE void filter_bytes(uint16_t* sums, source_row centre, size_t count, uint16_t weight,
                                target_row out) {
    for (size_t k = 0; k < count; ++k) out[k] = filtered(weight, centre[k], window_sum(sums, k));
}

// The row that enters the window after the next one, and the output row after
// the next one (a store to a line not in the cache waits for the line), bytes
// [from, end): by the time they are needed they are in L2. Into L2 only: a row
// ahead in L1 pushed out lines the row in hand still reads (a tenth slower at
// 4K).
ALWAYS_INLINE void prefetch_rows(const unsigned char* ahead, unsigned char* out_ahead, size_t from,
                                 size_t end) {
    for (size_t at = from; at < end; at += cache_line) {
        __builtin_prefetch(ahead + at, 0, 1);
        __builtin_prefetch(out_ahead + at, 1, 1);
    }
}

// Vectors of 16-bit lanes, one type a width: 16 bytes for SSE2 and NEON, 32
// for AVX2, 64 for AVX-512. The compiler's own vector operations, so one
// source builds for each; every function that takes them is inlined into a
// strip filter built for its instruction set, so none crosses a call.
using words16 = uint16_t __attribute__((vector_size(16)));
using words32 = uint16_t __attribute__((vector_size(32)));
using words64 = uint16_t __attribute__((vector_size(64)));

// Vectors of `size` bytes, as bytes, as signed 16-bit words and as 8-byte
// words (the attribute cannot take a template's parameter).
template <size_t size>
struct byte_vector;
template <>
struct byte_vector<16> {
    using type = uint8_t __attribute__((vector_size(16)));
    using signed_words = int16_t __attribute__((vector_size(16)));
    using quads = int64_t __attribute__((vector_size(16)));
};
template <>
struct byte_vector<32> {
    using type = uint8_t __attribute__((vector_size(32)));
    using signed_words = int16_t __attribute__((vector_size(32)));
    using quads = int64_t __attribute__((vector_size(32)));
};
template <>
struct byte_vector<64> {
    using type = uint8_t __attribute__((vector_size(64)));
    using signed_words = int16_t __attribute__((vector_size(64)));
    using quads = int64_t __attribute__((vector_size(64)));
};

// The loops above a vector of bytes a step.
template <class words>
struct vector_rows {
    static constexpr size_t lanes = sizeof(words) / sizeof(uint16_t);
    // Bytes a step: one vector of bytes, its even bytes in one vector of words
    // and its odd bytes in another.
    static constexpr size_t step = 2 * lanes;
    using bytes = typename byte_vector<sizeof(words)>::type;
    using signed_words = typename byte_vector<sizeof(words)>::signed_words;

    template <class vector>
    static ALWAYS_INLINE vector load(const void* at) {
        vector value;
        std::memcpy(&value, at, sizeof value);
        return value;
    }

    template <class vector>
    static ALWAYS_INLINE void store(void* at, vector value) {
        std::memcpy(at, &value, sizeof value);
    }

    // The column sums of a step's bytes, each parity's in its plane: `even`
    // holds the sums of its bytes 0, 2, 4, ..., `odd` of 1, 3, 5, ... (a step
    // at an odd byte has its even bytes in the odd plane).
    struct planes {
        uint16_t* even;
        uint16_t* odd;
    };
    static ALWAYS_INLINE planes planes_at(uint16_t* sums, size_t byte) {
        uint16_t* even_plane = sums + byte / 2;
        uint16_t* odd_plane = sums + plane_words + byte / 2;
        if (byte % 2 == 0) return {even_plane, odd_plane};
        return {odd_plane, even_plane + 1};
    }

    // A step of bytes split into even and odd bytes, each as a 16-bit word.
    static ALWAYS_INLINE words even_bytes(words raw) { return raw & 0xff; }
    static ALWAYS_INLINE words odd_bytes(words raw) { return raw >> 8; }

    // weight * the even (or the odd) bytes of `raw`. On x86 with AVX2 one
    // instruction, which multiplies bytes by bytes and adds each pair: the
    // weight's byte of the other parity is 0.
    template <bool odd>
    static ALWAYS_INLINE words weighted(words raw, words weights) {
#if defined(__x86_64__)
        if constexpr (lanes >= 16) {
            const words pairs = odd ? weights << 8 : weights;
            words product;
            __asm__("vpmaddubsw %2, %1, %0" : "=v"(product) : "v"(raw), "v"(pairs));
            return product;
        }
#endif
        return weights * (odd ? odd_bytes(raw) : even_bytes(raw));
    }

    // The even results and the odd results, clamped to 0..255, interleaved
    // back into a step of bytes.
    static ALWAYS_INLINE bytes joined(words even, words odd) {
#if defined(__x86_64__)
        // With AVX2 a pack with unsigned saturation clamps and narrows both;
        // it works within 16-byte lanes: 8 even bytes, then their 8 odd ones,
        // which one byte shuffle interleaves. SSE2 has no byte shuffle
        // (pshufb comes with SSSE3).
        if constexpr (lanes >= 16) {
            typename byte_vector<sizeof(words)>::quads packed;
            __asm__("vpackuswb %2, %1, %0" : "=v"(packed) : "v"(even), "v"(odd));
            return interleaved(reinterpret_cast<bytes>(packed), std::make_index_sequence<step>{});
        }
#endif
        return reinterpret_cast<bytes>(clamp_to_byte(even) | clamp_to_byte(odd) << 8);
    }

    template <size_t... byte>
    static ALWAYS_INLINE bytes interleaved(bytes packed, std::index_sequence<byte...> /*bytes*/) {
        return __builtin_shufflevector(
            packed, packed, static_cast<int>(byte / 16 * 16 + byte % 2 * 8 + byte % 16 / 2)...);
    }

    static ALWAYS_INLINE words clamp_to_byte(words value) {
        const auto signed_value = reinterpret_cast<signed_words>(value);
        const signed_words top = signed_words{} + 255;
        const signed_words low = signed_value < 0 ? signed_words{} : signed_value;
        return reinterpret_cast<words>(low > top ? top : low);
    }

    // The words `shift` lanes right of `first`'s, which `next` follows.
    template <size_t shift, size_t... lane>
    static ALWAYS_INLINE words shifted(words first, words next,
                                       std::index_sequence<lane...> /*lanes*/) {
        return __builtin_shufflevector(first, next, static_cast<int>(shift + lane)...);
    }

    // The pairs 3 lanes on from `pairs` (one parity's), which `next` follows:
    // a shuffle of the two, but with SSE2, which has no shuffle of two
    // vectors (palignr comes with SSSE3), from the planes: `same` is the
    // parity's plane, `other` the other one's from the first pair's second
    // term on.
    static ALWAYS_INLINE words pairs_3_on(words pairs, words next, const uint16_t* same,
                                          const uint16_t* other) {
#if defined(__x86_64__)
        if constexpr (lanes == 8) return load<words>(same + 3) + load<words>(other + 4);
#endif
        return shifted<3>(pairs, next, std::make_index_sequence<lanes>{});
    }

    // A step's sums and pairs (see the top): the sums of its even and odd
    // bytes, and sums[j] + sums[j+3] for them.
    struct column_terms {
        words even;
        words odd;
        words even_pairs;
        words odd_pairs;
    };
    static ALWAYS_INLINE column_terms terms_at(planes at) {
        const words even = load<words>(at.even);
        const words odd = load<words>(at.odd);
        return {even, odd, even + load<words>(at.odd + 1), odd + load<words>(at.even + 2)};
    }

    // A step of output bytes from its column terms, the next step's and the
    // centre row.
    static ALWAYS_INLINE bytes filtered_step(const column_terms& here, const column_terms& next,
                                             planes at, const unsigned char* centre,
                                             words weights) {
        // Byte j + 12 of an even j is even byte 6 lanes on, and so for odd.
        const words even_sum = here.even_pairs +
                               pairs_3_on(here.even_pairs, next.even_pairs, at.even, at.odd) +
                               load<words>(at.even + 6);
        const words odd_sum = here.odd_pairs +
                              pairs_3_on(here.odd_pairs, next.odd_pairs, at.odd, at.even + 1) +
                              load<words>(at.odd + 6);
        const words raw = load<words>(centre);
        return joined(weighted<false>(raw, weights) - even_sum,
                      weighted<true>(raw, weights) - odd_sum);
    }

    // Slides a step's sums one row down and stores them.
    static ALWAYS_INLINE void slide(const column_terms& here, planes at,
                                    const unsigned char* entering, const unsigned char* leaving) {
        const words in = load<words>(entering);
        const words out = load<words>(leaving);
        store(at.even, here.even + even_bytes(in) - even_bytes(out));
        store(at.odd, here.odd + odd_bytes(in) - odd_bytes(out));
    }

    // A row's bytes right of its last step, by a step that overlaps the
    // steps: computed from the sums before any of the row's slides and stored
    // after them all, so that each byte and sum the steps make too comes out
    // the same. The sums slide up to window_reach past the last byte (the
    // window of the last byte reads them): by two steps that end there.
    static constexpr size_t min_count = 2 * step;
    struct edge {
        bytes out;
        words slid[2][2];
    };

    // `count` >= min_count; `entering` as for filter.
    static ALWAYS_INLINE edge right_edge(uint16_t* sums, const unsigned char* centre, size_t count,
                                         uint16_t weight, const unsigned char* entering,
                                         const unsigned char* leaving) {
        const size_t right = count - step;
        const planes at = planes_at(sums, right);
        const planes next = {at.even + lanes, at.odd + lanes};
        edge found{
            filtered_step(terms_at(at), terms_at(next), at, centre + right, words{} + weight), {}};
        if (entering != nullptr) {
            for (size_t s = 0; s < 2; ++s) {
                const size_t first = count + window_reach - (2 - s) * step;
                const words in = load<words>(entering + first);
                const words out = load<words>(leaving + first);
                const planes slid = planes_at(sums, first);
                found.slid[s][0] = load<words>(slid.even) + even_bytes(in) - even_bytes(out);
                found.slid[s][1] = load<words>(slid.odd) + odd_bytes(in) - odd_bytes(out);
            }
        }
        return found;
    }

    static ALWAYS_INLINE void store_edge(const edge& found, size_t count, uint16_t* sums,
                                         unsigned char* out, bool slides) {
        store(out + count - step, found.out);
        if (slides) {
            for (size_t s = 0; s < 2; ++s) {
                const planes slid = planes_at(sums, count + window_reach - (2 - s) * step);
                store(slid.even, found.slid[s][0]);
                store(slid.odd, found.slid[s][1]);
            }
        }
    }

    // The output bytes [0, count) of a row, count a multiple of step.
    // `entering` and `leaving` are the rows that slide the sums of the bytes
    // filtered one row down, once the step no longer needs them (later steps
    // read the sums from the next step's on only); nullptr on a strip's last
    // row. Each step reads the next step's column terms, which the next step
    // takes as its own, also across the rounds of prefetches (see
    // prefetch_rows).
    static ALWAYS_INLINE void filter(uint16_t* sums, const unsigned char* centre, size_t count,
                                     uint16_t weight, unsigned char* out,
                                     const unsigned char* entering, const unsigned char* leaving,
                                     const unsigned char* ahead, unsigned char* out_ahead) {
        const words weights = words{} + weight;
        planes at = planes_at(sums, 0);
        column_terms here = terms_at(at);
        for (size_t chunk = 0; chunk < count; chunk += chunk_bytes) {
            const size_t end = std::min(count, chunk + chunk_bytes);
            if (ahead != nullptr) prefetch_rows(ahead, out_ahead, chunk, end);
            for (size_t k = chunk; k < end; k += step) {
                const planes next_at = {at.even + lanes, at.odd + lanes};
                const column_terms next = terms_at(next_at);
                const bytes result = filtered_step(here, next, at, centre + k, weights);
                if (entering != nullptr) slide(here, at, entering + k, leaving + k);
                store(out + k, result);
                here = next;
                at = next_at;
            }
        }
    }
};

// One strip of `count` bytes over `rows` output rows: `band_top` is the
// window's top row for the first of them, `out_first` that row's first
// output byte. `sums` holds the strip's column sums.
template <class vectors>
ALWAYS_INLINE void filter_rows(const unsigned char* band_top, size_t stride, size_t count, int rows,
                               uint16_t weight, uint16_t* sums, unsigned char* out_first) {
    sum_columns(band_top, stride, count + window_reach, sums);
    for (int row = 0; row < rows; ++row) {
        const unsigned char* top = band_top + static_cast<size_t>(row) * stride;
        unsigned char* out = out_first + static_cast<size_t>(row) * stride;
        const unsigned char* centre = top + 2 * stride + 6;
        const unsigned char* leaving = top;
        const unsigned char* entering = row + 1 < rows ? top + 5 * stride : nullptr;
        if (count < vectors::min_count) {
            filter_bytes(sums, centre, count, weight, out);
            if (entering != nullptr) slide_columns(entering, leaving, count + window_reach, sums);
            continue;
        }
        const auto edge = vectors::right_edge(sums, centre, count, weight, entering, leaving);
        // The steps start at the strip's start, where the planes of sums are
        // aligned: several loads of sums a step against one store of output
        // (steps at the output's alignment took a fifth longer with AVX2 and
        // half as long again with AVX-512 on Zen 4).
        const bool prefetches = row + 2 < rows;
        vectors::filter(sums, centre, count / vectors::step * vectors::step, weight, out, entering,
                        leaving, prefetches ? top + 6 * stride : nullptr,
                        prefetches ? out + 2 * stride : nullptr);
        vectors::store_edge(edge, count, sums, out, entering != nullptr);
    }
}

// filter_rows built for each instruction set, with the loops above inlined.
using strip_filter = void (*)(const unsigned char*, size_t, size_t, int, uint16_t, uint16_t*,
                              unsigned char*);

#if defined(__x86_64__)
__attribute__((target("arch=x86-64-v4"))) void filter_strip_avx512(const unsigned char* band_top,
                                                                   size_t stride, size_t count,
                                                                   int rows, uint16_t weight,
                                                                   uint16_t* sums,
                                                                   unsigned char* out_first) {
    filter_rows<vector_rows<words64>>(band_top, stride, count, rows, weight, sums, out_first);
}

__attribute__((target("arch=x86-64-v3"))) void filter_strip_avx2(const unsigned char* band_top,
                                                                 size_t stride, size_t count,
                                                                 int rows, uint16_t weight,
                                                                 uint16_t* sums,
                                                                 unsigned char* out_first) {
    filter_rows<vector_rows<words32>>(band_top, stride, count, rows, weight, sums, out_first);
}
#endif

// SSE2 on x86-64, NEON on arm64: the baseline of each.
void filter_strip_baseline(const unsigned char* band_top, size_t stride, size_t count, int rows,
                           uint16_t weight, uint16_t* sums, unsigned char* out_first) {
    filter_rows<vector_rows<words16>>(band_top, stride, count, rows, weight, sums, out_first);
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
                 const unsigned char* in_frame, unsigned char* out_frame) {
    if (first >= end) return;
    // Aligned, so that the steps' loads and stores of the sums split fewer
    // lines: the two planes of column sums (see the top).
    alignas(cache_line) uint16_t sums[2 * plane_words];
    const unsigned char* band_top = in_frame + static_cast<size_t>(first) * stride;
    unsigned char* out_first = out_frame + static_cast<size_t>(first + 2) * stride + 6;
    uint16_t weight = 25;
    __asm__("" : "+r"(weight));  // hidden from the optimiser, see filter_bytes
    // Strips of one width, not full ones and a narrow last: a narrow strip
    // pays a strip's start on every row for few bytes.
    const size_t strip_count = (row_bytes + max_strip - 1) / max_strip;
    const size_t step = 2 * cache_line;
    const size_t width = (row_bytes / strip_count + step - 1) / step * step;
    for (size_t start = 0; start < row_bytes; start += width) {
        filter_strip(band_top + start, stride, std::min(width, row_bytes - start), end - first,
                     weight, sums, out_first + start);
    }
}

}  // namespace

void conv_cpu_fast_on(int path, int height, int width, int padded_width,
                      const unsigned char* in_frame, unsigned char* out_frame) {
    if (height <= 0 || width <= 0) return;
    const size_t stride = 3 * static_cast<size_t>(padded_width);
    const size_t row_bytes = 3 * static_cast<size_t>(width);
    const strip_filter filter_strip = paths[path].filter;
    // One band of neighbouring rows a thread: the column sums are carried
    // down a band, so only its first row sums five rows.
#pragma omp parallel
    {
        const auto threads = static_cast<long>(omp_get_num_threads());
        const auto thread = static_cast<long>(omp_get_thread_num());
        filter_band(filter_strip, static_cast<int>(height * thread / threads),
                    static_cast<int>(height * (thread + 1) / threads), stride, row_bytes, in_frame,
                    out_frame);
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
