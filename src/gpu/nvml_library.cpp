#include "gpu/nvml_library.h"

#include <dlfcn.h>

namespace {

// The entry point `name` of `library` as a pointer of `*entry`'s type; false
// when the library does not export it.
template <typename Function>
bool find_entry(void* library, const char* name, Function* entry) {
    void* const symbol = dlsym(library, name);
    if (symbol == nullptr) return false;
    // POSIX guarantees a function's address converts through void*.
    *entry = reinterpret_cast<Function>(symbol);
    return true;
}

struct loaded_nvml {
    bool found = false;
    nvml_api api{};
};

loaded_nvml load() {
    loaded_nvml loaded;
    void* const library = dlopen("libnvidia-ml.so.1", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return loaded;
    nvml_api& api = loaded.api;
    loaded.found =
        find_entry(library, "nvmlInit_v2", &api.nvmlInit_v2) &&
        find_entry(library, "nvmlShutdown", &api.nvmlShutdown) &&
        find_entry(library, "nvmlSystemGetDriverVersion", &api.nvmlSystemGetDriverVersion) &&
        find_entry(library, "nvmlDeviceGetCount_v2", &api.nvmlDeviceGetCount_v2) &&
        find_entry(library, "nvmlDeviceGetHandleByIndex_v2", &api.nvmlDeviceGetHandleByIndex_v2) &&
        find_entry(library, "nvmlDeviceGetHandleByPciBusId_v2",
                   &api.nvmlDeviceGetHandleByPciBusId_v2) &&
        find_entry(library, "nvmlDeviceGetMigMode", &api.nvmlDeviceGetMigMode) &&
        find_entry(library, "nvmlDeviceGetCurrPcieLinkGeneration",
                   &api.nvmlDeviceGetCurrPcieLinkGeneration) &&
        find_entry(library, "nvmlDeviceGetMaxPcieLinkGeneration",
                   &api.nvmlDeviceGetMaxPcieLinkGeneration) &&
        find_entry(library, "nvmlDeviceGetCurrPcieLinkWidth",
                   &api.nvmlDeviceGetCurrPcieLinkWidth) &&
        find_entry(library, "nvmlDeviceGetMaxPcieLinkWidth", &api.nvmlDeviceGetMaxPcieLinkWidth) &&
        find_entry(library, "nvmlDeviceGetClockInfo", &api.nvmlDeviceGetClockInfo) &&
        find_entry(library, "nvmlDeviceGetMaxClockInfo", &api.nvmlDeviceGetMaxClockInfo) &&
        find_entry(library, "nvmlDeviceGetPerformanceState", &api.nvmlDeviceGetPerformanceState) &&
        (find_entry(library, "nvmlDeviceGetCurrentClocksEventReasons", &api.clock_event_reasons) ||
         find_entry(library, "nvmlDeviceGetCurrentClocksThrottleReasons",
                    &api.clock_event_reasons));
    // A library too old for this program is of no use; it stays loaded, as
    // unloading a driver library is not worth the risk.
    return loaded;
}

}  // namespace

bool open_nvml(nvml_api* api) {
    static const loaded_nvml loaded = load();
    if (!loaded.found) return false;
    *api = loaded.api;
    return true;
}
