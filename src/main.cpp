// laplace_bench: filters a BMP with a 5x5 Laplacian once on the CPU and once
// through CUDA, prints both timings and saves the GPU result.
//
//   laplace_bench [INPUT [OUTPUT]] [--repeat N] [--warmup N] [--report]
//                 [--json FILE] [--device auto|cuda[:N|:BUS|:all]|standin] [--streams N]
//                 [--cpu NAME[,NAME]|all|both] [--gpu NAME[,NAME]|all|both]
//                 [--sweep [SIZES]] [--version] [--help]
//
// Exit status: 0 success; 1 the run failed (input, output, resources, command
// line, or a fast CPU filter differing from the reference); 2 the GPU pass
// failed or its result differs from the timed CPU result.
#include <IL/il.h>
#include <IL/ilu.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/options.h"
#include "common/diagnostics.h"
#include "common/run_figures.h"
#include "common/test_hooks.h"
#include "cpu/worker_threads.h"
#include "destination_checks.h"
#include "device_runs.h"
#include "files/standard_streams.h"
#include "frame/memory_budget.h"
#include "frame/padded_frame.h"
#include "gpu/gpu_backend.h"
#include "image/load_input.h"
#include "image/save_output.h"
#include "report/json_report.h"
#include "report/sweep_table.h"
#include "report/timing_report.h"
#include "standin/cuda_runtime_standin.h"
#include "sweep.h"
#include "timed_passes.h"

namespace {

// The two padded frames around the loaded image. The memory the file was
// read into, already taken, becomes the input frame. False when they cannot
// be had (reported).
bool make_frames(const run_options& options, const backend_choice& backend, input_image* image,
                 unsigned char** in_frame, unsigned char** out_frame) {
    const int padded_width = image->width + 2 * frame_border;
    const int padded_height = image->height + 2 * frame_border;
    if (!kernel_offsets_fit(padded_width, padded_height)) {
        report_error(options.input.c_str(), "too large for the kernel's 32-bit frame offsets");
        return false;
    }
    // Make sure every frame-sized buffer fits before allocating any of them.
    const size_t needed =
        host_frame_buffers(backend.backend) * frame_bytes(padded_width, padded_height);
    const size_t recycled = image->file_bytes ? image->file_size : 0;
    if (!fits_in_memory("padded frames", needed - (recycled < needed ? recycled : 0)))
        return false;
    if (!prepare_frames(image->pixels, image->width, image->height, image->file_bytes.release(),
                        in_frame, out_frame)) {
        report_error("padded frames", "out of memory");
        return false;
    }
    return true;
}

// The measurements of a plain run over the frames, the picture to save left
// in the image's own buffer. Returns measure_point's status.
int measure_image(const run_options& options, const backend_choice& backend,
                  const input_image& image, unsigned char* in_frame, unsigned char* out_frame,
                  run_figures* figures, point_figures* point) {
    measure_setup setup;
    setup.backend = backend.backend;
    setup.in_frame = in_frame;
    setup.out_frame = out_frame;
    setup.pixels = image.pixels;
    setup.width = image.width;
    setup.height = image.height;
    setup.bottom_up = image.bottom_up;
    setup.warmup = options.warmup;
    setup.repeat = options.repeat;
    setup.streams = options.streams;
    setup.read_clocks = [&backend] { return read_link_and_clocks(backend); };
    // --gpu all offers the mapped variant only where the device can run it.
    const std::vector<const variant*> variants =
        runnable_variants(run_variants(options), backend.device, options.gpu != "all");
    return measure_on_devices(setup, backend, variants, figures, point);
}

// A fault set for the stand-in that never fired leaves the run that was to
// show its handling untested; say so. False then.
bool injected_fault_fired(const backend_choice& backend) {
    if (test_standin_fault() == nullptr) return true;
    std::string description;
    if (backend.backend != gpu_backend::host_standin) {
        description = "never fired: the GPU pass ran on a CUDA device, not on the stand-in";
    } else if (!cuda_standin::unfired_fault(&description)) {
        return true;
    }
    report_error("LAPLACE_BENCH_STANDIN_FAULT", description.c_str());
    return false;
}

// Callers parse stdout: losing it is a failed run. `what` names what was lost.
int stdout_status(int status, const char* what) {
    const char* failure = stdout_failure();
    if (failure == nullptr) return status;
    report_error("standard output", (std::string(what) + " could not be written: " + failure).c_str());
    return status == 0 ? 1 : status;
}

// The design's script, one image: the checks, the device, the load, the
// frames, the measurements, the comparison, the two lines, the save, the
// report. Returns the exit status.
int run_benchmark(const run_options& options, run_figures* figures) {
    if (!output_destination_ok(options)) return 1;
    backend_choice backend;
    if (const int status = choose_gpu_backend(options.device, &backend, options.device_target))
        return status;
    figures->device = backend.device;
    input_image image{};
    if (!load_input_image(options.input.c_str(), &image)) return 1;
    std::string too_large;
    if (!output_size_ok(options.output.c_str(), static_cast<uint64_t>(image.width),
                        static_cast<uint64_t>(image.height), &too_large)) {
        report_error(options.output.c_str(), too_large.c_str());
        ilDeleteImages(1, &image.name);
        return 1;
    }
    figures->points.emplace_back();
    point_figures& point = figures->points.back();
    point.size = {image.width, image.height};
    point.frame_bytes =
        frame_bytes(image.width + 2 * frame_border, image.height + 2 * frame_border);

    unsigned char* in_frame = nullptr;
    unsigned char* out_frame = nullptr;
    int status = 1;
    if (make_frames(options, backend, &image, &in_frame, &out_frame)) {
        figures->link_before = read_link_and_clocks(backend);
        status = measure_image(options, backend, image, in_frame, out_frame, figures, &point);
        figures->link_in_pass = first_reading_in_pass(*figures);
        free_host_buffers(&in_frame, &out_frame);
        print_timing_lines(point);
    }
    // Status 1 here is a run that could not measure, or a fast CPU filter
    // that differs from the reference: a fault of this program, with no
    // picture worth keeping. A GPU result that differs (2) is saved, to show
    // what went wrong.
    if (status != 1 && !save_output_image(options.output.c_str(), image.name)) status = 1;
    ilDeleteImages(1, &image.name);
    // The image, complete and checked, is kept though the lines were lost.
    status = stdout_status(status, "the timing lines");
    // Only a run that would otherwise pass: a failure it found stands.
    if (!injected_fault_fired(backend) && status == 0) status = 1;
    figures->exit_status = status;
    if (options.report) print_timing_report(options, *figures);
    return status;
}

// --sweep: the device, the load, every size (sweep.h), then the table of
// medians and the crossovers on stdout. Returns the exit status.
int run_sweep_mode(const run_options& options, run_figures* figures) {
    figures->sweep = true;
    backend_choice backend;
    if (const int status = choose_gpu_backend(options.device, &backend, options.device_target))
        return status;
    figures->device = backend.device;
    input_image image{};
    if (!load_input_image(options.input.c_str(), &image)) return 1;
    figures->link_before = read_link_and_clocks(backend);
    int status = run_sweep(options, backend, &image, figures);
    figures->link_in_pass = first_reading_in_pass(*figures);
    ilDeleteImages(1, &image.name);
    figures->exit_status = status;
    print_stdout_line("%s", sweep_table_text(*figures).c_str());
    status = stdout_status(status, "the sweep table");
    if (!injected_fault_fired(backend) && status == 0) status = 1;
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // A file-size limit must show up as a failed write, not kill the process.
    std::signal(SIGXFSZ, SIG_IGN);
    if (!guard_standard_streams()) return 1;
    ilInit();
    iluInit();

    run_options options;
    switch (parse_command_line(argc, argv, &options)) {
        case parse_result::exit_success:
            return 0;
        case parse_result::exit_failure:
            return 1;
        case parse_result::run:
            break;
    }
    prepare_worker_threads();
    if (!json_destination_ok(options)) return 1;
    run_figures figures;
    int status = options.sweep ? run_sweep_mode(options, &figures)
                               : run_benchmark(options, &figures);
    // Whenever the command line was valid, failed runs included: the
    // document says what failed and the exit status.
    figures.exit_status = status;
    if (!options.json_path.empty() && !write_json_report(options.json_path, options, figures))
        status = 1;
    return status;
}
