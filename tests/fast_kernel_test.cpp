// kernel_conv_fast and kernel_conv_tiled on the host stand-in, from the source
// nvcc builds: the CPU reference's bytes, and the design kernel's whole output
// frame, at sizes that end a thread's bytes, its rows, a tile and a block
// anywhere, down to one pixel. The stand-in runs a block's threads as fibers
// that meet at the barrier, and fails a kernel that reads a byte no copy wrote.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "cpu/conv_cpu.h"
#include "frame_fixture.h"
#include "gpu/gpu_path.h"
#include "gpu_pass_fixture.h"

using namespace frame_fixture;
using gpu_pass_fixture::frames_of;
using gpu_pass_fixture::run_pass;
using gpu_pass_fixture::untouched;

namespace {

struct fast_case {
    const char* name;
    int width, height;
    int streams;  // 1: the serial pass; more: the streamed one, in 2 stripes per stream
    bool smooth;  // a gentle ramp, whose sums mostly land inside 0..255 instead of clamping
};

// The image in a frame whose border is not zero: the window reads the border
// as it reads the image, so a kernel that skips or misplaces border bytes
// differs from the CPU reference here.
bytes input_frame(const fast_case& c) {
    bytes pixels = noise_image(c.width, c.height, static_cast<uint32_t>(c.width * 7 + c.height));
    if (c.smooth) {
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = static_cast<unsigned char>(i % 251 / 2 + pixels[i] % 8);
    }
    bytes frame = laplacian_input_frame(pixels, c.width, c.height);
    const size_t stride = 3 * static_cast<size_t>(c.width + 2 * frame_border);
    for (size_t i = 0; i < frame.size(); ++i) {
        const size_t row = i / stride;
        const size_t column = i % stride / 3;
        const bool border = row < 2 || row >= static_cast<size_t>(c.height) + 2 || column < 2 ||
                            column >= static_cast<size_t>(c.width) + 2;
        if (border) frame[i] = static_cast<unsigned char>(i * 37 + 11);
    }
    return frame;
}

// Runs `kernel` and the design's kernel over the case's frame.
void expect_design_output(const fast_case& c, gpu_kernel kernel) {
    const bytes in_frame = input_frame(c);
    float filter[25];
    fill_laplacian(filter);
    bytes cpu_frame(in_frame.size(), 0);
    conv_cpu(c.height, c.width, c.width + 2 * frame_border, filter, in_frame.data(),
             cpu_frame.data());

    bytes reference_frame(in_frame.size(), untouched);
    bytes kernel_frame(in_frame.size(), untouched);
    gpu_frames frames = frames_of(in_frame, &kernel_frame, c.width, c.height);
    frames.kernel = kernel;
    gpu_pass_log log;
    ASSERT_TRUE(run_pass(frames_of(in_frame, &reference_frame, c.width, c.height), c.streams,
                         2 * c.streams, 0, 1, {}, &log));
    ASSERT_TRUE(run_pass(frames, c.streams, 2 * c.streams, 0, 2, {}, &log));
    EXPECT_EQ(log.streams, c.streams);
    EXPECT_TRUE(interior_of(kernel_frame, c.width, c.height) ==
                interior_of(cpu_frame, c.width, c.height));
    // Border included: the kernel leaves every byte outside the image as the
    // design kernel leaves it (the fast one's whole-word stores too).
    EXPECT_TRUE(kernel_frame == reference_frame);
    EXPECT_EQ(cuda_standin::live_device_allocations(), 0u);
}

class FastKernel : public ::testing::TestWithParam<fast_case> {};

TEST_P(FastKernel, GivesTheCpuReferenceAndTheDesignKernelsFrame) {
    expect_design_output(GetParam(), gpu_kernel::fast);
}

class TiledKernel : public ::testing::TestWithParam<fast_case> {};

TEST_P(TiledKernel, GivesTheCpuReferenceAndTheDesignKernelsFrame) {
    expect_design_output(GetParam(), gpu_kernel::tiled);
}

const fast_case sizes[] = {fast_case{"one_pixel", 1, 1, 1, false},
                                           fast_case{"one_column", 1, 53, 1, true},
                                           fast_case{"one_row", 53, 1, 1, true},
                                           fast_case{"width_5_under_a_thread", 5, 13, 1, false},
                                           fast_case{"width_6", 6, 12, 1, true},
                                           fast_case{"width_7", 7, 25, 1, false},
                                           fast_case{"one_byte_past_a_block", 171, 49, 1, true},
                                           fast_case{"vga", 640, 480, 1, false},
                                           fast_case{"vga_smooth", 641, 479, 1, true},
                                           fast_case{"streamed_one_column", 1, 40, 4, true},
                                           fast_case{"streamed_odd_width", 203, 97, 4, false},
                                           fast_case{"streamed_smooth", 333, 100, 3, true}};

const auto case_name = [](const auto& info) { return std::string(info.param.name); };
INSTANTIATE_TEST_SUITE_P(Sizes, FastKernel, ::testing::ValuesIn(sizes), case_name);
INSTANTIATE_TEST_SUITE_P(Sizes, TiledKernel, ::testing::ValuesIn(sizes), case_name);

}  // namespace
