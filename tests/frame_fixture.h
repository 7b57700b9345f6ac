#pragma once

// Small helpers shared by the filter tests: an image as a byte vector, its
// padded frames, and the CPU reference applied to it.

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "cpu/conv_cpu.h"
#include "frame/padded_frame.h"

namespace frame_fixture {

// Memory on whole pages of its own, as the program's frames are: the driver
// page-locks whole pages, so two buffers sharing a page cannot both be
// registered.
template <class T>
struct own_pages {
    using value_type = T;
    own_pages() = default;
    template <class U>
    explicit own_pages(const own_pages<U>&) {}

    static size_t page() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }
    T* allocate(size_t count) {
        const size_t bytes = (count * sizeof(T) + page() - 1) / page() * page();
        void* block = nullptr;
        if (posix_memalign(&block, page(), bytes == 0 ? page() : bytes) != 0)
            throw std::bad_alloc();
        return static_cast<T*>(block);
    }
    void deallocate(T* block, size_t) { std::free(block); }
    friend bool operator==(const own_pages&, const own_pages&) { return true; }
    friend bool operator!=(const own_pages&, const own_pages&) { return false; }
};

using bytes = std::vector<unsigned char, own_pages<unsigned char>>;

// Bytes read back from files come in plain vectors.
inline bool operator==(const std::vector<unsigned char>& plain, const bytes& own) {
    return plain.size() == own.size() && std::equal(plain.begin(), plain.end(), own.begin());
}
inline bool operator==(const bytes& own, const std::vector<unsigned char>& plain) {
    return plain == own;
}

inline size_t frame_size(int width, int height) {
    return frame_bytes(width + 2 * frame_border, height + 2 * frame_border);
}

// A deterministic image with every byte value and sharp edges.
inline bytes noise_image(int width, int height, uint32_t seed) {
    bytes pixels(3 * static_cast<size_t>(width) * height);
    uint32_t state = seed;
    for (unsigned char& byte : pixels) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<unsigned char>(state >> 24);
    }
    return pixels;
}

inline bytes laplacian_input_frame(const bytes& pixels, int width, int height) {
    bytes frame(frame_size(width, height), 0);
    copy_into_frame(pixels.data(), width, height, frame.data());
    return frame;
}

// The `width` x `height` image inside a padded frame.
inline bytes interior_of(const bytes& frame, int width, int height) {
    bytes pixels(3 * static_cast<size_t>(width) * static_cast<size_t>(height));
    copy_from_frame(frame.data(), width, height, pixels.data());
    return pixels;
}

// conv_cpu of an image with the given table; returns the filtered image.
inline bytes cpu_filtered(const bytes& pixels, int width, int height, const float* filter) {
    const bytes in_frame = laplacian_input_frame(pixels, width, height);
    bytes out_frame(in_frame.size(), 0);
    conv_cpu(height, width, width + 2 * frame_border, filter, in_frame.data(), out_frame.data());
    return interior_of(out_frame, width, height);
}

inline bytes cpu_laplacian(const bytes& pixels, int width, int height) {
    float filter[25];
    fill_laplacian(filter);
    return cpu_filtered(pixels, width, height, filter);
}

}  // namespace frame_fixture
