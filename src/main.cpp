// laplace_bench: filters a BMP with a 5x5 Laplacian once on the CPU and once
// through CUDA, prints both timings and saves the GPU result.
//
//   laplace_bench [INPUT [OUTPUT]] [--repeat N] [--report] [--json FILE]
//                 [--device auto|cuda|standin] [--streams N]
//                 [--cpu reference|fast|both] [--sweep [SIZES]] [--version] [--help]
//
// Exit status: 0 success; 1 the run failed (input, output, resources, command
// line, or under --cpu both the fast CPU filter differing from the reference);
// 2 the GPU pass failed or its result differs from the timed CPU result.
#include <IL/il.h>
#include <IL/ilu.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/options.h"
#include "common/diagnostics.h"
#include "common/run_figures.h"
#include "common/test_hooks.h"
#include "cpu/worker_threads.h"
#include "destination_checks.h"
#include "files/standard_streams.h"
#include "frame/memory_budget.h"
#include "frame/padded_frame.h"
#include "gpu/gpu_backend.h"
#include "image/load_input.h"
#include "image/save_output.h"
#include "report/json_report.h"
#include "report/timing_report.h"
#include "standin/cuda_runtime_standin.h"
#include "sweep.h"
#include "timed_passes.h"

namespace {

// Pads the loaded image into two frames, runs both timed passes and leaves
// the pixels to save in the image buffer. The frames take over the memory
// the file was read into. Returns the exit status.
int filter_image(const run_options& options, const backend_choice& backend, input_image* image,
                 run_figures* figures) {
    const int padded_width = image->width + 2 * frame_border;
    const int padded_height = image->height + 2 * frame_border;
    figures->width = image->width;
    figures->height = image->height;
    figures->frame_bytes = frame_bytes(padded_width, padded_height);
    if (!kernel_offsets_fit(padded_width, padded_height)) {
        report_error(options.input.c_str(), "too large for the kernel's 32-bit frame offsets");
        return 1;
    }
    // Two host frames, and on the stand-in two device buffers in host memory
    // as well: make sure they all fit before allocating any of them. The
    // memory the file was read into, already taken, becomes the input frame.
    const size_t buffers = backend.backend == gpu_backend::host_standin ? 4 : 2;
    const size_t needed = buffers * figures->frame_bytes;
    const size_t recycled = image->file_bytes ? image->file_size : 0;
    if (!fits_in_memory("padded frames", needed - (recycled < needed ? recycled : 0))) return 1;
    unsigned char* in_frame = nullptr;
    unsigned char* out_frame = nullptr;
    if (!prepare_frames(image->pixels, image->width, image->height, image->file_bytes.release(),
                        &in_frame, &out_frame)) {
        report_error("padded frames", "out of memory");
        return 1;
    }
    const int status = run_timed_passes(options, backend, in_frame, out_frame, image->pixels,
                                        image->width, image->height, image->bottom_up, figures);
    free_host_buffers(&in_frame, &out_frame);
    return status;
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

// Everything after the command line: the checks before any work, the load,
// both passes, the save and the report. Returns the exit status.
int run_benchmark(const run_options& options, run_figures* figures) {
    if (!output_destination_ok(options)) return 1;
    backend_choice backend;
    if (const int status = choose_gpu_backend(options.device, &backend)) return status;

    input_image image{};
    if (!load_input_image(options.input.c_str(), &image)) return 1;
    std::string too_large;
    if (!output_size_ok(options.output.c_str(), static_cast<uint64_t>(image.width),
                        static_cast<uint64_t>(image.height), &too_large)) {
        report_error(options.output.c_str(), too_large.c_str());
        ilDeleteImages(1, &image.name);
        return 1;
    }
    figures->device = backend.device;
    int status = filter_image(options, backend, &image, figures);
    // The pixels were written in place, in DevIL's own buffer.
    if (status != 1 && !save_output_image(options.output.c_str(), image.name)) status = 1;
    ilDeleteImages(1, &image.name);
    // Callers parse the two lines: losing them is a failed run, though the
    // image, complete and checked, is kept.
    if (const char* failure = stdout_failure()) {
        report_error("standard output",
                     (std::string("the timing lines could not be written: ") + failure).c_str());
        status = 1;
    }
    // Only a run that would otherwise pass: a failure it found stands.
    if (!injected_fault_fired(backend) && status == 0) status = 1;
    figures->exit_status = status;
    if (options.report) print_timing_report(options, *figures);
    return status;
}

// --sweep: the device, the load, then every size (sweep.h), which prints the
// table and writes the JSON. Returns the exit status.
int run_sweep_mode(const run_options& options) {
    backend_choice backend;
    if (const int status = choose_gpu_backend(options.device, &backend)) return status;
    input_image image{};
    if (!load_input_image(options.input.c_str(), &image)) return 1;
    int status = run_sweep(options, backend, &image);
    ilDeleteImages(1, &image.name);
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
    if (options.sweep) return run_sweep_mode(options);
    run_figures figures;
    int status = run_benchmark(options, &figures);
    // Whenever the command line was valid, failed runs included: the
    // document says what failed and the exit status.
    figures.exit_status = status;
    if (!options.json_path.empty() && !write_json_report(options.json_path, options, figures))
        status = 1;
    return status;
}
