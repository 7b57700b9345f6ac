#include "device_runs.h"

#include <string>
#include <utility>

int measure_on_devices(const measure_setup& setup, const backend_choice& backend,
                       const std::vector<const variant*>& variants, run_figures* figures,
                       point_figures* point) {
    int status = measure_point(setup, variants, point);
    if (backend.more_devices.empty() || status != 0) return status;

    std::vector<const variant*> gpu_rows;
    const variant* reference = nullptr;
    for (const variant* v : variants) {
        if (v->side == variant_side::gpu) gpu_rows.push_back(v);
        if (v->side == variant_side::cpu && reference == nullptr) reference = v;
    }
    // The CUDA time line is the first device's; the picture buffer holds the
    // first CPU variant's result, which every device is checked against.
    measure_setup further = setup;
    further.timed_lines = false;
    further.reference_name = reference != nullptr ? reference_result_name(*reference) : "";
    for (const device_info& device : backend.more_devices) {
        device_figures figures_of_device;
        figures_of_device.tag = "cuda:" + std::to_string(device.index);
        figures_of_device.device = device;
        backend_choice one = backend;
        one.device = device;
        if (!select_gpu_device(backend.backend, device.index)) return 2;
        figures_of_device.link_before = read_link_and_clocks(one);
        // Its passes warm up by its own clocks, and their messages name it.
        further.read_clocks = [&one] { return read_link_and_clocks(one); };
        further.device_tag = figures_of_device.tag;
        further.label = figures_of_device.tag;
        status = measure_point(further, runnable_variants(gpu_rows, device, false), point);
        figures_of_device.link_in_pass = first_reading_in_point(*point, figures_of_device.tag);
        figures->more_devices.push_back(std::move(figures_of_device));
        if (status != 0) break;
    }
    return status;
}
