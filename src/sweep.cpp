#include "sweep.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "common/diagnostics.h"
#include "common/progress.h"
#include "frame/fresh_memory.h"
#include "frame/memory_budget.h"
#include "frame/padded_frame.h"
#include "frame/tile_pixels.h"
#include "gpu/gpu_backend.h"
#include "timed_passes.h"

namespace {

// Without --repeat each point gets about this long, its count clamped to
// sweep_repeat_min..sweep_repeat_max: small sizes many repetitions, large
// ones at least a spread. The default ladder so takes well under a minute on
// the stand-in of a 2-core machine.
constexpr double sweep_point_seconds = 3.0;
constexpr int sweep_repeat_min = 3;
constexpr int sweep_repeat_max = 50;

int point_repeat(const run_options& options, const backend_choice& backend, size_t pixels,
                 const std::vector<const variant*>& variants) {
    if (options.repeat_given) return options.repeat;
    double per_pixel = 0.0;
    for (const variant* v : variants) per_pixel += variant_seconds_per_pixel(*v, backend.backend);
    const double fitting = sweep_point_seconds / expected_pass_seconds(pixels, 1, per_pixel);
    if (fitting >= sweep_repeat_max) return sweep_repeat_max;
    return std::max(sweep_repeat_min, static_cast<int>(fitting));
}

std::string megabytes(size_t bytes) { return std::to_string((bytes + 999999) / 1000000) + " MB"; }

// Why a size cannot run here, or empty when it can: the kernel's offsets,
// then the memory budget for the picture and the frame-sized buffers.
std::string reason_to_skip(const image_size& size, const backend_choice& backend) {
    const int padded_width = size.width + 2 * frame_border;
    const int padded_height = size.height + 2 * frame_border;
    if (!kernel_offsets_fit(padded_width, padded_height))
        return "too large for the kernel's 32-bit frame offsets";
    const size_t needed = host_frame_buffers(backend.backend) *
                              frame_bytes(padded_width, padded_height) +
                          3 * static_cast<size_t>(size.width) * static_cast<size_t>(size.height);
    const size_t available = allocatable_bytes();
    if (needed <= available) return "";
    return "its buffers need " + megabytes(needed) + ", " + megabytes(available) + " available";
}

// One point, from the picture tiled out of the input to its figures.
int run_point(const run_options& options, const backend_choice& backend, const input_image& image,
              const std::vector<const variant*>& variants, const std::string& progress_prefix,
              progress_line* progress, point_figures* point) {
    const int width = point->size.width;
    const int height = point->size.height;
    const size_t pixel_count = static_cast<size_t>(width) * static_cast<size_t>(height);
    point->frame_bytes = frame_bytes(width + 2 * frame_border, height + 2 * frame_border);
    const std::string label = "sweep point " + size_name(point->size);
    const std::unique_ptr<unsigned char, fresh_block_deleter> pixels(
        map_fresh_block(3 * pixel_count));
    unsigned char* in_frame = nullptr;
    unsigned char* out_frame = nullptr;
    if (pixels) {
        tile_pixels(image.pixels, image.width, image.height, pixels.get(), width, height,
                    image.bottom_up);
    }
    if (!pixels || !prepare_frames(pixels.get(), width, height, nullptr, &in_frame, &out_frame)) {
        report_error(label.c_str(), "out of memory");
        return 1;
    }
    measure_setup setup;
    setup.backend = backend.backend;
    setup.in_frame = in_frame;
    setup.out_frame = out_frame;
    setup.pixels = pixels.get();
    setup.width = width;
    setup.height = height;
    setup.bottom_up = image.bottom_up;
    setup.warmup = options.warmup;
    setup.repeat = point_repeat(options, backend, pixel_count, variants);
    setup.streams = options.streams;
    setup.read_clocks = [&backend] { return read_link_and_clocks(backend); };
    setup.label = label;
    setup.name_variants = true;
    setup.timed_lines = false;
    setup.progress = progress;
    setup.progress_prefix = progress_prefix;
    const int status = measure_point(setup, variants, point);
    free_host_buffers(&in_frame, &out_frame);
    return status;
}

}  // namespace

int run_sweep(const run_options& options, const backend_choice& backend, input_image* image,
              run_figures* figures) {
    // The sweep makes its pictures from the decoded pixels alone.
    image->file_bytes.reset();
    figures->sweep = true;
    figures->repeat_adapts = !options.repeat_given;
    // The mapped row only on an integrated GPU: on a discrete one every byte
    // the kernel reads crosses the PCIe link, which no size makes worth a curve.
    std::vector<const variant*> rows;
    for (const variant* v : sweep_variants(options))
        if (!v->mapped || backend.device.integrated) rows.push_back(v);
    const std::vector<const variant*> variants = runnable_variants(rows, backend.device, false);
    progress_line progress;
    int status = 0;
    const size_t count = options.sweep_sizes.size();
    for (size_t i = 0; i < count && status == 0; ++i) {
        const image_size& size = options.sweep_sizes[i];
        const std::string why = reason_to_skip(size, backend);
        if (!why.empty()) {
            report_notice(("sweep: skipping " + size_name(size) + ": " + why).c_str());
            figures->skipped.push_back({size, why});
            continue;
        }
        point_figures point;
        point.size = size;
        const std::string prefix = "sweep: " + size_name(size) + ", point " +
                                   std::to_string(i + 1) + " of " + std::to_string(count);
        status = run_point(options, backend, *image, variants, prefix, &progress, &point);
        if (status != 0) figures->failed_point = size_name(size);
        figures->points.push_back(std::move(point));
    }
    progress_end(&progress);
    // Nothing measured is no result, though each skip was reasoned.
    if (status == 0 && figures->points.empty()) {
        report_error("--sweep", "no size was run: every one was skipped");
        status = 1;
    }
    return status;
}
