// The host work of a laplace_bench run outside its two timed intervals, step
// by step, against its floor, in one run so both see the same machine.
//
// The floor: DevIL's own load and save of the same BMP, and the first touch
// of four fresh buffers of the padded frame's size (the two host frames and
// the stand-in's two device buffers), each released after. The work: the
// program's own functions in the order a run calls them; the two timed
// passes run too but their intervals are not counted. On this machine every
// figure is CPU time: the stand-in's device buffers live in host memory.
//
//   outside_intervals [--benchmark_repetitions=N ...]
//
// Counters are mean milliseconds per run of each step, their sums, and
// `ratio`, the work's sum over the floor's.
#include <IL/il.h>
#include <IL/ilu.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_files.h"
#include "common/diagnostics.h"
#include "cpu/conv_cpu.h"
#include "frame/padded_frame.h"
#include "gpu/gpu_path.h"
#include "image/load_input.h"
#include "image/save_output.h"
#include "timed_passes.h"

namespace {

struct bench_size {
    int width;
    int height;
    benchmark::IterationCount iterations;
};

constexpr bench_size sizes[] = {
    {1920, 1080, 20},
    {3840, 2160, 10},
    {7680, 4320, 3},
};

using clock_type = std::chrono::steady_clock;

double since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

// Seconds of each step of one run, added up over the iterations.
struct step_totals {
    // The floor.
    double devil_load = 0;
    double devil_save = 0;
    double first_touch = 0;
    double floor_release = 0;
    // The work.
    double load = 0;
    double frames = 0;
    double device_buffers = 0;
    double comparison = 0;
    double copy_out = 0;
    double save = 0;
    double release = 0;

    double floor() const { return devil_load + devil_save + first_touch + floor_release; }
    double work() const {
        return load + frames + device_buffers + comparison + copy_out + save + release;
    }
};

// DevIL alone: load and save the same file, then four fresh buffers of the
// frame's size written once a page, and everything released.
bool run_floor(const std::string& input, const std::string& output, size_t buffer_bytes,
               step_totals* t) {
    ILuint name = 0;
    ilGenImages(1, &name);
    ilBindImage(name);
    auto start = clock_type::now();
    bool ok = ilLoad(IL_BMP, input.c_str()) == IL_TRUE;
    t->devil_load += since(start);
    start = clock_type::now();
    ilEnable(IL_FILE_OVERWRITE);
    ok = ok && ilSave(IL_BMP, output.c_str()) == IL_TRUE;
    t->devil_save += since(start);
    ok = ok && ilGetError() == IL_NO_ERROR;

    const long page = sysconf(_SC_PAGESIZE);
    const size_t step = page > 0 ? static_cast<size_t>(page) : 4096;
    unsigned char* buffers[4] = {};
    start = clock_type::now();
    for (unsigned char*& buffer : buffers) {
        buffer = static_cast<unsigned char*>(std::malloc(buffer_bytes));
        if (buffer == nullptr) {
            ok = false;
            continue;
        }
        for (size_t at = 0; at < buffer_bytes; at += step) buffer[at] = 1;
        benchmark::DoNotOptimize(buffer);
    }
    t->first_touch += since(start);
    start = clock_type::now();
    for (unsigned char* buffer : buffers) std::free(buffer);
    ilDeleteImages(1, &name);
    t->floor_release += since(start);
    return ok;
}

// laplace_bench's own steps, as a run on the stand-in with one repetition
// calls them (see main.cpp and timed_passes.cpp).
bool run_work(const std::string& input, const std::string& output, step_totals* t) {
    auto start = clock_type::now();
    input_image image{};
    if (!load_input_image(input.c_str(), &image)) return false;
    t->load += since(start);

    start = clock_type::now();
    unsigned char* in_frame = nullptr;
    unsigned char* out_frame = nullptr;
    if (!prepare_frames(image.pixels, image.width, image.height, image.file_bytes.release(),
                        &in_frame, &out_frame)) {
        ilDeleteImages(1, &image.name);
        return false;
    }
    t->frames += since(start);

    // The CPU pass: timed by the program, not part of this work.
    float filter[25];
    fill_laplacian(filter);
    conv_cpu(image.height, image.width, image.width + 2 * frame_border, filter, in_frame,
             out_frame);

    start = clock_type::now();
    copy_from_frame(out_frame, image.width, image.height, image.pixels);
    t->copy_out += since(start);

    double compare_seconds = 0;
    bool matches = true;
    const repetition_hook check = [&](int repetition) {
        const auto compare_start = clock_type::now();
        matches =
            result_matches(out_frame, image.pixels, image.width, image.height, image.bottom_up,
                           gpu_result_name(repetition, 0, 1), "the CPU reference") &&
            matches;
        compare_seconds += since(compare_start);
    };
    const gpu_frames frames{in_frame,     out_frame,    image.width,
                            image.height, frame_border, frame_border};
    gpu_pass_log log;
    start = clock_type::now();
    // A run with --warmup 0: a warm-up is a second interval's work, not
    // host work around the one timed here.
    const bool ran = cuda_standin::conv_cuda(frames, 0, 1, check, &log);
    const double pass_seconds = since(start);
    const double interval = log.seconds.empty() ? 0.0 : log.seconds.front();
    t->comparison += compare_seconds;
    t->device_buffers += pass_seconds - interval - compare_seconds;
    bool ok = ran && matches;

    start = clock_type::now();
    if (ran && !matches) copy_from_frame(out_frame, image.width, image.height, image.pixels);
    t->copy_out += since(start);

    start = clock_type::now();
    ok = save_output_image(output.c_str(), image.name) && ok;
    t->save += since(start);

    start = clock_type::now();
    free_host_buffers(&in_frame, &out_frame);
    ilDeleteImages(1, &image.name);
    t->release += since(start);
    return ok;
}

void set_ms(benchmark::State& state, const char* name, double total) {
    state.counters[name] = 1e3 * total / static_cast<double>(state.iterations());
}

void BM_outside_intervals(benchmark::State& state, int width, int height) {
    const std::string input = scratch::bmp_path("input", width, height);
    const std::string floor_output = scratch::bmp_path("devil_output", width, height);
    const std::string work_output = scratch::bmp_path("output", width, height);
    if (!save_picture(input, grainy_image(width, height), width, height)) {
        state.SkipWithError("cannot write the input file");
        return;
    }
    const size_t buffer_bytes = frame_bytes(width + 2 * frame_border, height + 2 * frame_border);
    step_totals t;
    bool floor_first = true;
    for ([[maybe_unused]] auto _ : state) {
        const double before = t.floor() + t.work();
        // Each side goes first every other time: the second writer of a large
        // file finds the first one's dirty pages still waiting for the disk.
        const bool ok = floor_first ? run_floor(input, floor_output, buffer_bytes, &t) &&
                                          run_work(input, work_output, &t)
                                    : run_work(input, work_output, &t) &&
                                          run_floor(input, floor_output, buffer_bytes, &t);
        floor_first = !floor_first;
        if (!ok) {
            state.SkipWithError("a step failed");
            break;
        }
        state.SetIterationTime(t.floor() + t.work() - before);
    }
    std::remove(input.c_str());
    std::remove(floor_output.c_str());
    std::remove(work_output.c_str());
    if (state.iterations() == 0 || state.error_occurred()) return;
    set_ms(state, "floor_devil_load_ms", t.devil_load);
    set_ms(state, "floor_devil_save_ms", t.devil_save);
    set_ms(state, "floor_first_touch_ms", t.first_touch);
    set_ms(state, "floor_release_ms", t.floor_release);
    set_ms(state, "floor_ms", t.floor());
    set_ms(state, "load_ms", t.load);
    set_ms(state, "frames_ms", t.frames);
    set_ms(state, "device_buffers_ms", t.device_buffers);
    set_ms(state, "comparison_ms", t.comparison);
    set_ms(state, "copy_out_ms", t.copy_out);
    set_ms(state, "save_ms", t.save);
    set_ms(state, "release_ms", t.release);
    set_ms(state, "work_ms", t.work());
    state.counters["ratio"] = t.work() / t.floor();
}

// One pass over the bytes, as the decoder makes.
uint64_t sum_of(const unsigned char* data, size_t size) {
    uint64_t sum = 0;
    for (size_t at = 0; at < size; ++at) sum += data[at];
    return sum;
}

// The two ways to get the input's bytes: mapped with MAP_POPULATE (the page
// cache in place, but a truncation kills the reader with SIGBUS), or read
// into one allocation sized from fstat, which the program does. Each is
// followed by one pass over the bytes. Counters: each side's mean ms and
// read over mapped.
void BM_input_read(benchmark::State& state, int width, int height) {
    const std::string input = scratch::bmp_path("read", width, height);
    if (!save_picture(input, grainy_image(width, height), width, height)) {
        state.SkipWithError("cannot write the input file");
        return;
    }
    double mapped = 0;
    double read = 0;
    for ([[maybe_unused]] auto _ : state) {
        size_t size = 0;
        std::string why;
        auto start = clock_type::now();
        int fd = open_input_file(input.c_str(), &size, &why);
        void* map =
            fd < 0 ? MAP_FAILED : mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        if (fd >= 0) close(fd);
        if (map == MAP_FAILED) {
            state.SkipWithError("cannot map the input");
            break;
        }
        benchmark::DoNotOptimize(sum_of(static_cast<const unsigned char*>(map), size));
        munmap(map, size);
        const double map_seconds = since(start);

        start = clock_type::now();
        fd = open_input_file(input.c_str(), &size, &why);
        auto* buffer = static_cast<unsigned char*>(std::malloc(size + 1));
        const bool ok = fd >= 0 && buffer != nullptr && read_input_file(fd, size, buffer, &why);
        if (fd >= 0) close(fd);
        if (ok) benchmark::DoNotOptimize(sum_of(buffer, size));
        std::free(buffer);
        const double read_seconds = since(start);
        if (!ok) {
            state.SkipWithError("cannot read the input");
            break;
        }
        mapped += map_seconds;
        read += read_seconds;
        state.SetIterationTime(map_seconds + read_seconds);
    }
    std::remove(input.c_str());
    if (state.iterations() == 0 || state.error_occurred()) return;
    set_ms(state, "mapped_ms", mapped);
    set_ms(state, "read_ms", read);
    state.counters["ratio"] = read / mapped;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    ilInit();
    iluInit();
    if (!scratch::make_folder("outside_intervals")) return 1;
    // A run of laplace_bench allocates each large buffer once, so all of them
    // are fresh memory. glibc raises its mmap threshold when a large block is
    // freed, and would hand later iterations recycled memory: keep it fixed.
    if (mallopt(M_MMAP_THRESHOLD, 128 * 1024) != 1) {
        report_error("mallopt", "cannot fix the mmap threshold");
        return 1;
    }
    for (const bench_size& size : sizes) {
        const std::string suffix =
            "/" + std::to_string(size.width) + "x" + std::to_string(size.height);
        benchmark::RegisterBenchmark(("outside_intervals" + suffix).c_str(), BM_outside_intervals,
                                     size.width, size.height)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(size.iterations)
            ->UseManualTime();
        benchmark::RegisterBenchmark(("input_read" + suffix).c_str(), BM_input_read, size.width,
                                     size.height)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(size.iterations)
            ->UseManualTime();
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return scratch::remove_folder() ? 0 : 1;
}
