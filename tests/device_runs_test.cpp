// A plain run on several devices (--device cuda:all) on the stand-in's
// simulated machines: the GPU variants run again on each further device,
// each checked against the one CPU reference, and the run stops at the
// first device whose pass fails.
#include "device_runs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame_fixture.h"
#include "standin/cuda_runtime_standin.h"
#include "standin_fixture.h"

using namespace frame_fixture;

namespace {

using namespace cuda_standin;

standin_device simulated_gpu(const char* name, int bus) {
    standin_device device = default_machine().devices[0];
    device.name = name;
    device.pci_bus = bus;
    return device;
}

struct devices_case {
    const char* name;
    void (*second)(standin_device*);
    int status;
    // Each series: its key, the device it ran on, whether it passed.
    std::vector<std::string> series;
    const char* notice;  // in stderr, or ""
};

const devices_case devices_cases[] = {
    {"both_run_everything",
     [](standin_device*) {},
     0,
     {"cpu_reference", "gpu_reference", "gpu_mapped", "gpu_reference@cuda:1", "gpu_mapped@cuda:1"},
     ""},
    {"second_cannot_map",
     [](standin_device* d) { d->can_map_host_memory = false; },
     0,
     {"cpu_reference", "gpu_reference", "gpu_mapped", "gpu_reference@cuda:1"},
     "the mapped GPU variant is left out: B cannot map page-locked host memory"},
    // A device the module has no code for fails its first pass: the passes
    // ran on it, not again on the first device.
    {"second_without_code",
     [](standin_device* d) {
         d->major = 6;
         d->minor = 1;
     },
     2,
     {"cpu_reference", "gpu_reference", "gpu_mapped", "gpu_reference@cuda:1 failed"},
     "cudaFuncGetAttributes"},
};

class SeveralDevices : public standin_fixture::StandinTest,
                       public ::testing::WithParamInterface<devices_case> {};

TEST_P(SeveralDevices, RunTheGpuVariantsOnEach) {
    const devices_case& c = GetParam();
    standin_machine machine = default_machine();
    machine.devices = {simulated_gpu("A", 0x41), simulated_gpu("B", 0x65)};
    c.second(&machine.devices[1]);
    machine.module.machine_code = {75};
    machine.module.ptx = 0;
    set_machine(machine);
    ASSERT_EQ(cudaSetDevice(0), cudaSuccess);

    backend_choice backend;
    backend.backend = gpu_backend::host_standin;
    backend.device.name = "A";
    backend.device.index = 0;
    backend.device.can_map_host = true;
    device_info second;
    second.name = "B";
    second.index = 1;
    second.can_map_host = machine.devices[1].can_map_host_memory;
    backend.more_devices = {second};

    const int width = 23, height = 17;
    const bytes pixels = noise_image(width, height, 5);
    bytes in_frame = laplacian_input_frame(pixels, width, height);
    bytes out_frame(in_frame.size(), 0);
    bytes picture = pixels;
    measure_setup setup;
    setup.backend = backend.backend;
    setup.in_frame = in_frame.data();
    setup.out_frame = out_frame.data();
    setup.pixels = picture.data();
    setup.width = width;
    setup.height = height;
    setup.repeat = 2;
    const std::vector<const variant*> variants = {variant_by_key("cpu_reference"),
                                                  variant_by_key("gpu_reference"),
                                                  variant_by_key("gpu_mapped")};
    run_figures figures;
    point_figures point;
    ::testing::internal::CaptureStderr();
    const int status = measure_on_devices(setup, backend, variants, &figures, &point);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, c.status) << err;
    std::vector<std::string> series;
    for (const series_figures& s : point.series) {
        std::string key = s.key + (s.device_tag.empty() ? "" : "@" + s.device_tag);
        if (!s.completed || !s.matched) key += " failed";
        series.push_back(key);
        // The two lines are the first device's.
        const char* line = s.key == "cpu_reference"                           ? "CPU TIME"
                           : s.key == "gpu_reference" && s.device_tag.empty() ? "CUDA time"
                                                                              : "";
        EXPECT_EQ(s.timed_line, line) << key;
    }
    EXPECT_EQ(series, c.series) << err;
    EXPECT_NE(err.find(c.notice), std::string::npos) << err;
    ASSERT_EQ(figures.more_devices.size(), 1u);
    EXPECT_EQ(figures.more_devices[0].tag, "cuda:1");
    EXPECT_EQ(figures.more_devices[0].device.name, "B");
    // What the picture holds is the CPU reference's unless a pass differed.
    if (c.status == 0) {
        EXPECT_EQ(picture, cpu_laplacian(pixels, width, height));
    }
}

INSTANTIATE_TEST_SUITE_P(Machines, SeveralDevices, ::testing::ValuesIn(devices_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The mapped row needs a device that maps host memory: --gpu all leaves it
// out with a notice; named on the command line it stays, so its pass fails
// and says why.
struct runnable_case {
    const char* name;
    bool can_map;
    bool named;
    size_t rows;
    bool notice;
};

class RunnableVariants : public ::testing::TestWithParam<runnable_case> {};

TEST_P(RunnableVariants, LeaveOutOnlyWhatTheDeviceCannotRunUnlessNamed) {
    const runnable_case& c = GetParam();
    device_info device;
    device.name = "G";
    device.can_map_host = c.can_map;
    const std::vector<const variant*> rows = {variant_by_key("gpu_reference"),
                                              variant_by_key("gpu_mapped")};
    ::testing::internal::CaptureStderr();
    const std::vector<const variant*> kept = runnable_variants(rows, device, c.named);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(kept.size(), c.rows);
    EXPECT_EQ(kept.front(), rows.front());
    EXPECT_EQ(err, c.notice ? "laplace_bench: the mapped GPU variant is left out: G cannot map "
                              "page-locked host memory\n"
                            : "");
}

INSTANTIATE_TEST_SUITE_P(Devices, RunnableVariants,
                         ::testing::Values(runnable_case{"maps", true, false, 2, false},
                                           runnable_case{"cannot_map", false, false, 1, true},
                                           runnable_case{"cannot_map_named", false, true, 2,
                                                         false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
