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
//   the row that enters the window, take away the one that leaves), so each
//   input byte is read from memory and widened to 16 bits once;
// - the window sum of the byte whose window starts at column j:
//   sums[j] + sums[j+3] + sums[j+6] + sums[j+9] + sums[j+12]: each term a
//   load of the sums at its offset or, where the vectors are wide enough, a
//   shuffle of two aligned vectors already in registers (see column).
// Each output row is filtered in steps of two vectors at the output's
// alignment, each step sliding the sums it has just read one row down while
// they are in registers; the bytes left and right of those steps by vectors
// that overlap them (see vector_rows::edges_of). No byte-by-byte loop but
// on strips narrower than those vectors.

namespace {

// How far right of a byte its window reaches: four pixels of three bytes.
constexpr size_t window_reach = 12;
constexpr size_t cache_line = 64;
// Bytes filtered between two rounds of prefetches: the prefetches of the rows
// ahead keep pace with the filter in small steps.
constexpr size_t chunk_bytes = 256;
// The widest vector's 16-bit lanes: the filter loads a vector of sums past the
// strip's last (see vector_rows::filter).
constexpr size_t max_lanes = 32;

// Every helper below is inlined into the strip filters, each built for its
// instruction set, so that the compiler vectorises them for it.
#define ALWAYS_INLINE inline __attribute__((always_inline))

using target_row = unsigned char* __restrict;
using source_row = const unsigned char* __restrict;

ALWAYS_INLINE unsigned char filtered(uint16_t weight, uint16_t centre, uint16_t window_sum) {
    // |weight*centre - sum| <= 6375: 16 bits hold it.
    return static_cast<unsigned char>(
        std::clamp<int16_t>(static_cast<int16_t>(weight * centre - window_sum), 0, 255));
}

ALWAYS_INLINE uint16_t window_sum(const uint16_t* sums) {
    return static_cast<uint16_t>(sums[0] + sums[3] + sums[6] + sums[9] + sums[12]);
}

// The column sums of `count` bytes from the five rows starting at `top`.
ALWAYS_INLINE void sum_columns(source_row top, size_t stride, size_t count,
                               uint16_t* __restrict sums) {
    for (size_t k = 0; k < count; ++k) {
        sums[k] = static_cast<uint16_t>(top[k] + top[k + stride] + top[k + 2 * stride] +
                                        top[k + 3 * stride] + top[k + 4 * stride]);
    }
}

// Moves the column sums of `count` bytes one row down.
ALWAYS_INLINE void slide_columns(source_row entering, source_row leaving, size_t count,
                                 uint16_t* __restrict sums) {
    for (size_t k = 0; k < count; ++k)
        sums[k] = static_cast<uint16_t>(sums[k] + entering[k] - leaving[k]);
}

// `count` output bytes from the column sums and the centre row. `weight` is
// 25, passed at run time: with the constant in sight the compiler builds
// 25*p from shifts and adds, four instructions where one multiply does.
ALWAYS_INLINE void filter_bytes(const uint16_t* __restrict sums, source_row centre, size_t count,
                                uint16_t weight, target_row out) {
    for (size_t k = 0; k < count; ++k) out[k] = filtered(weight, centre[k], window_sum(sums + k));
}

// Vectors of 16-bit lanes, one type a width: 16 bytes for SSE2 and NEON, 32
// for AVX2, 64 for AVX-512. The compiler's own vector operations, so one
// source builds for each; every function that takes them is inlined into a
// strip filter built for its instruction set, so none crosses a call.
using words16 = int16_t __attribute__((vector_size(16)));
using words32 = int16_t __attribute__((vector_size(32)));
using words64 = int16_t __attribute__((vector_size(64)));

// Vectors of `size` bytes, as bytes and as 8-byte words (the attribute
// cannot take a template's parameter).
template <size_t size>
struct byte_vector;
template <>
struct byte_vector<8> {
    using type = uint8_t __attribute__((vector_size(8)));
    using quads = int64_t __attribute__((vector_size(8)));
};
template <>
struct byte_vector<16> {
    using type = uint8_t __attribute__((vector_size(16)));
    using quads = int64_t __attribute__((vector_size(16)));
};
template <>
struct byte_vector<32> {
    using type = uint8_t __attribute__((vector_size(32)));
    using quads = int64_t __attribute__((vector_size(32)));
};
template <>
struct byte_vector<64> {
    using type = uint8_t __attribute__((vector_size(64)));
    using quads = int64_t __attribute__((vector_size(64)));
};

// The loops above a vector a step, widening each byte once and narrowing
// each result once. Each returns the bytes it did; the rest are left to the
// loops above.
template <class words>
struct vector_rows {
    static constexpr size_t lanes = sizeof(words) / sizeof(int16_t);
    // A vector's lanes as bytes, and two of them: one output store.
    using bytes = typename byte_vector<lanes>::type;
    using two_bytes = typename byte_vector<2 * lanes>::type;

    template <class vector>
    static ALWAYS_INLINE vector load(const void* at) {
        vector value;
        std::memcpy(&value, at, sizeof value);
        return value;
    }

    // Where GCC widens a 16-byte vector in two halves, one instruction does
    // it from memory. The instruction sets' intrinsics cannot be called from
    // a template that is not itself built for them, so this and the other
    // x86 steps below are written in assembly.
    static ALWAYS_INLINE words widen(const unsigned char* at) {
#if defined(__x86_64__)
        if constexpr (lanes >= 16) {
            words wide;
            __asm__("vpmovzxbw %1, %0" : "=v"(wide) : "m"(*reinterpret_cast<const bytes*>(at)));
            return wide;
        }
#endif
        return __builtin_convertvector(load<bytes>(at), words);
    }

    // Two vectors of results clamped to 0..255 and narrowed to bytes: on
    // x86 a pack with unsigned saturation does both.
    static ALWAYS_INLINE two_bytes clamp_to_bytes(words low, words high) {
#if defined(__x86_64__)
        typename byte_vector<sizeof(words)>::quads packed;
        if constexpr (lanes == 8) {
            __asm__("packuswb %2, %0" : "=x"(packed) : "0"(low), "x"(high));
            return reinterpret_cast<two_bytes>(packed);
        } else {
            __asm__("vpackuswb %2, %1, %0" : "=v"(packed) : "v"(low), "v"(high));
            // The pack works within 16-byte lanes: low's and high's 8-byte
            // halves alternate.
            if constexpr (lanes == 16) {
                return reinterpret_cast<two_bytes>(
                    __builtin_shufflevector(packed, packed, 0, 2, 1, 3));
            } else {
                return reinterpret_cast<two_bytes>(
                    __builtin_shufflevector(packed, packed, 0, 2, 4, 6, 1, 3, 5, 7));
            }
        }
#else
        return join(clamp_to_byte(low), clamp_to_byte(high), std::make_index_sequence<2 * lanes>{});
#endif
    }

    static ALWAYS_INLINE bytes clamp_to_byte(words value) {
        const words top = words{} + 255;
        value = value < 0 ? words{} : value;
        return __builtin_convertvector(value > top ? top : value, bytes);
    }

    // The first column sum a shuffle takes rather than a load. A load at an
    // offset splits a cache line one time in two (always with 64-byte
    // vectors), and the loads already wait on each other; a shuffle of two
    // aligned vectors takes one instruction with AVX-512, and with AVX2 one
    // per shift plus one across the halves that every shift shares. Measured
    // on Zen 4: all four shuffled with AVX-512, and with AVX2 the last two
    // (the first two too put the shuffles behind). SSE2 has no such shuffle
    // (palignr comes with SSSE3), and NEON's arm64 hosts are not measured here.
    static constexpr size_t first_shuffled = lanes == 32 ? 3 : lanes == 16 ? 9 : window_reach + 1;

    // The column sums `shift` bytes right of `first`'s, which `next` follows.
    template <size_t shift>
    static ALWAYS_INLINE words column(words first, words next, const uint16_t* sums) {
        if constexpr (shift >= first_shuffled) {
            return shifted<shift>(first, next, std::make_index_sequence<lanes>{});
        } else {
            return load<words>(sums + shift);
        }
    }

    template <size_t shift, size_t... lane>
    static ALWAYS_INLINE words shifted(words first, words next,
                                       std::index_sequence<lane...> /*lanes*/) {
        return __builtin_shufflevector(first, next, static_cast<int>(shift + lane)...);
    }

    // The window sums of a vector of bytes, from the first of their five
    // column sums and the aligned vector after it (loaded by the caller, who
    // slides them) and the rest.
    static ALWAYS_INLINE words filtered(words first, words next, const uint16_t* sums,
                                        const unsigned char* centre, words weights) {
        const words sum = first + column<3>(first, next, sums) + column<6>(first, next, sums) +
                          column<9>(first, next, sums) + column<12>(first, next, sums);
        return widen(centre) * weights - sum;
    }

    static ALWAYS_INLINE words slid(words sums, const unsigned char* entering,
                                    const unsigned char* leaving) {
        return sums + widen(entering) - widen(leaving);
    }

    // Two vectors of output bytes from the sums at `sums`, which reads the
    // vector of sums after them too: up to lanes - 1 sums past the strip's,
    // whose lanes the shuffles drop.
    static ALWAYS_INLINE two_bytes filtered_pair(const uint16_t* sums, const unsigned char* centre,
                                                 words weights) {
        const words low = load<words>(sums);
        const words high = load<words>(sums + lanes);
        const words next = load<words>(sums + 2 * lanes);
        return clamp_to_bytes(filtered(low, high, sums, centre, weights),
                              filtered(high, next, sums + lanes, centre + lanes, weights));
    }

    // A row's bytes left of its first aligned step and right of its last, by
    // vectors that overlap those steps: computed from the sums before any of
    // the row's slides and stored after them all, so that each byte and sum
    // the steps make too comes out the same. On the right the sums slide up
    // to window_reach past the last byte (the window of the last byte reads
    // them): less than 2*lanes + window_reach past the last step.
    static constexpr size_t right_vectors = (2 * lanes + window_reach + lanes - 1) / lanes;
    // The narrowest strip that these vectors fit in.
    static constexpr size_t min_count = right_vectors * lanes;
    struct edges {
        two_bytes left;
        two_bytes right;
        words left_slid[2];
        words right_slid[right_vectors];
    };

    // `count` >= min_count; `entering` as for filter.
    static ALWAYS_INLINE edges edges_of(const uint16_t* sums, const unsigned char* centre,
                                        size_t count, uint16_t weight,
                                        const unsigned char* entering,
                                        const unsigned char* leaving) {
        const words weights = words{} + static_cast<int16_t>(weight);
        const size_t right = count - 2 * lanes;
        edges found{filtered_pair(sums, centre, weights),
                    filtered_pair(sums + right, centre + right, weights),
                    {},
                    {}};
        if (entering != nullptr) {
            for (size_t v = 0; v < 2; ++v)
                found.left_slid[v] = slid_at(v * lanes, sums, entering, leaving);
            const size_t first = count + window_reach - min_count;
            for (size_t v = 0; v < right_vectors; ++v)
                found.right_slid[v] = slid_at(first + v * lanes, sums, entering, leaving);
        }
        return found;
    }

    static ALWAYS_INLINE words slid_at(size_t at, const uint16_t* sums,
                                       const unsigned char* entering,
                                       const unsigned char* leaving) {
        return slid(load<words>(sums + at), entering + at, leaving + at);
    }

    static ALWAYS_INLINE void store_edges(const edges& found, size_t count, uint16_t* sums,
                                          unsigned char* out, bool slides) {
        std::memcpy(out, &found.left, sizeof found.left);
        std::memcpy(out + count - 2 * lanes, &found.right, sizeof found.right);
        if (slides) {
            std::memcpy(sums, found.left_slid, sizeof found.left_slid);
            std::memcpy(sums + count + window_reach - min_count, found.right_slid,
                        sizeof found.right_slid);
        }
    }

    // `count` (a multiple of 2*lanes) output bytes. `entering` and `leaving`
    // are the rows that slide the sums of the bytes filtered one row down,
    // once the step no longer needs them (later steps read the sums from
    // k + 2*lanes on only); nullptr on a strip's last row. Each step loads the
    // vector of sums after its two, which the next step takes as its first.
    static ALWAYS_INLINE void filter(uint16_t* sums, const unsigned char* centre, size_t count,
                                     uint16_t weight, unsigned char* out,
                                     const unsigned char* entering, const unsigned char* leaving) {
        const words weights = words{} + static_cast<int16_t>(weight);
        words low = load<words>(sums);
        for (size_t k = 0; k < count; k += 2 * lanes) {
            const words high = load<words>(sums + k + lanes);
            const words next = load<words>(sums + k + 2 * lanes);
            const two_bytes both =
                clamp_to_bytes(filtered(low, high, sums + k, centre + k, weights),
                               filtered(high, next, sums + k + lanes, centre + k + lanes, weights));
            if (entering != nullptr) {
                const words low_moved = slid(low, entering + k, leaving + k);
                const words high_moved = slid(high, entering + k + lanes, leaving + k + lanes);
                std::memcpy(sums + k, &low_moved, sizeof low_moved);
                std::memcpy(sums + k + lanes, &high_moved, sizeof high_moved);
            }
            std::memcpy(out + k, &both, sizeof both);
            low = next;
        }
    }

    template <size_t... lane>
    static ALWAYS_INLINE two_bytes join(bytes low, bytes high,
                                        std::index_sequence<lane...> /*lanes*/) {
        return __builtin_shufflevector(low, high, static_cast<int>(lane)...);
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
        const auto edges = vectors::edges_of(sums, centre, count, weight, entering, leaving);
        // The steps start at the output's alignment: their stores then never
        // split a cache line (a sixth faster at 4K).
        const size_t store = 2 * vectors::lanes;
        const size_t first = (store - reinterpret_cast<uintptr_t>(out) % store) % store;
        const size_t last = first + (count - first) / store * store;
        for (size_t start = first, end = 0; start < last; start = end) {
            end = std::min(last, start + chunk_bytes);
            // The row that enters the window after the next one, and the output
            // row after the next one (a store to a line not in the cache waits
            // for the line): by the time they are needed they are in L2. Into
            // L2 only: a row ahead in L1 pushed out lines the row in hand
            // still reads (a tenth slower at 4K).
            if (row + 2 < rows) {
                const unsigned char* ahead = top + 6 * stride + start;
                unsigned char* out_ahead = out + 2 * stride + start;
                for (size_t at = 0; at < end - start; at += cache_line) {
                    __builtin_prefetch(ahead + at, 0, 1);
                    __builtin_prefetch(out_ahead + at, 1, 1);
                }
            }
            vectors::filter(sums + start, centre + start, end - start, weight, out + start,
                            entering == nullptr ? nullptr : entering + start, leaving + start);
        }
        vectors::store_edges(edges, count, sums, out, entering != nullptr);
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

// Bytes of a row filtered as one strip: a whole 4K row. Its five input rows
// and its sums stay in L2, and each row is one long stream for the hardware
// prefetchers (strips sized to L1 took twice as long at 3840x2160: every row of a
// strip is a short stream the prefetchers start anew).
constexpr size_t max_strip = 16384;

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
    // Aligned, so the slides' loads and stores of the sums split fewer lines.
    alignas(cache_line) uint16_t sums[max_strip + max_lanes];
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
