/*
 * Reads the driver version, MIG mode and link and clock figures through a table of NVML entry
 * points, each reading inside an NVML session of its own that a destructor closes. Devices are
 * found by PCI bus id or by index. A failed init, lookup or query gives an empty string, false,
 * zero or an empty optional, never an error. clock_event_words turns a reason bitmask into words.
 */
#include "gpu/nvml_readings.h"

#include <utility>

namespace {

// nvmlInit_v2 to nvmlShutdown around one reading.
class nvml_session {
public:
    // open_ records whether nvmlInit_v2 succeeded, so shutdown runs only after a successful init
    // and the two stay paired.
    explicit nvml_session(const nvml_api& nvml) : nvml_(nvml), open_(nvml.nvmlInit_v2() == NVML_SUCCESS) {}
    ~nvml_session() {
        // Nothing is left to undo when shutting down fails.
        if (open_) static_cast<void>(nvml_.nvmlShutdown());
    }
    // Not copyable, so no copy can shut NVML down a second time.
    nvml_session(const nvml_session&) = delete;
    nvml_session& operator=(const nvml_session&) = delete;
    bool open() const { return open_; }

private:
    // A reference: the nvml_api table must outlive the session.
    const nvml_api& nvml_;
    bool open_;
};

bool find_device(const nvml_api& nvml, const std::string& pci_bus_id, nvmlDevice_t* device) {
    return nvml.nvmlDeviceGetHandleByPciBusId_v2(pci_bus_id.c_str(), device) == NVML_SUCCESS;
}

// Only the current mode counts; a pending switch to MIG that has not yet taken effect reads as
// off.
bool mig_on(const nvml_api& nvml, nvmlDevice_t device) {
    unsigned current = 0;
    unsigned pending = 0;
    // A GPU without MIG answers NVML_ERROR_NOT_SUPPORTED.
    return nvml.nvmlDeviceGetMigMode(device, &current, &pending) == NVML_SUCCESS &&
           current == NVML_DEVICE_MIG_ENABLE;
}

// Turns a call that writes through a pointer into an optional. It gives nullopt on any status but
// NVML_SUCCESS, so one failing query leaves only its own field empty.
template <typename Value, typename Read>
std::optional<Value> figure(Read read) {
    Value value{};
    if (read(&value) != NVML_SUCCESS) return std::nullopt;
    return value;
}

}  // namespace

std::string nvml_driver_release(const nvml_api& nvml) {
    const nvml_session session(nvml);
    // Zeroed so the buffer is a string even if NVML writes less than its size.
    char version[NVML_SYSTEM_DRIVER_VERSION_BUFFER_SIZE] = {};
    if (!session.open() ||
        nvml.nvmlSystemGetDriverVersion(version, sizeof version) != NVML_SUCCESS) {
        return "";
    }
    return version;
}

bool nvml_mig_enabled(const nvml_api& nvml, const std::string& pci_bus_id) {
    const nvml_session session(nvml);
    nvmlDevice_t device = nullptr;
    // Short-circuits: mig_on sees the handle only when both the session and the lookup succeeded.
    return session.open() && find_device(nvml, pci_bus_id, &device) && mig_on(nvml, device);
}

int nvml_gpus_in_mig_mode(const nvml_api& nvml) {
    const nvml_session session(nvml);
    unsigned count = 0;
    // Zero GPUs are reported when NVML cannot start or count.
    if (!session.open() || nvml.nvmlDeviceGetCount_v2(&count) != NVML_SUCCESS) return 0;
    int in_mig_mode = 0;
    // A device whose handle cannot be got is skipped, not counted.
    for (unsigned index = 0; index < count; ++index) {
        nvmlDevice_t device = nullptr;
        if (nvml.nvmlDeviceGetHandleByIndex_v2(index, &device) == NVML_SUCCESS &&
            mig_on(nvml, device)) {
            ++in_mig_mode;
        }
    }
    return in_mig_mode;
}

std::optional<link_and_clocks> nvml_link_and_clocks(const nvml_api& nvml,
                                                    const std::string& pci_bus_id) {
    const nvml_session session(nvml);
    nvmlDevice_t device = nullptr;
    if (!session.open() || !find_device(nvml, pci_bus_id, &device)) return std::nullopt;
    // Both helpers bind `device`, and `clock` also binds the clock type, so each field below is a
    // single query.
    const auto unsigned_figure = [&](auto call) {
        return figure<unsigned>([&](unsigned* value) { return call(device, value); });
    };
    const auto clock = [&](auto call, nvmlClockType_t type) {
        return figure<unsigned>([&](unsigned* value) { return call(device, type, value); });
    };
    link_and_clocks reading;
    reading.pcie_generation = unsigned_figure(nvml.nvmlDeviceGetCurrPcieLinkGeneration);
    reading.pcie_generation_max = unsigned_figure(nvml.nvmlDeviceGetMaxPcieLinkGeneration);
    reading.pcie_width = unsigned_figure(nvml.nvmlDeviceGetCurrPcieLinkWidth);
    reading.pcie_width_max = unsigned_figure(nvml.nvmlDeviceGetMaxPcieLinkWidth);
    reading.sm_clock_mhz = clock(nvml.nvmlDeviceGetClockInfo, NVML_CLOCK_SM);
    reading.sm_clock_max_mhz = clock(nvml.nvmlDeviceGetMaxClockInfo, NVML_CLOCK_SM);
    reading.memory_clock_mhz = clock(nvml.nvmlDeviceGetClockInfo, NVML_CLOCK_MEM);
    reading.memory_clock_max_mhz = clock(nvml.nvmlDeviceGetMaxClockInfo, NVML_CLOCK_MEM);
    const auto state = figure<nvmlPstates_t>(
        [&](nvmlPstates_t* value) { return nvml.nvmlDeviceGetPerformanceState(device, value); });
    // An unknown performance state stays unset, like a failed read.
    if (state && *state != NVML_PSTATE_UNKNOWN) reading.performance_state = *state;
    reading.clock_event_reasons = figure<unsigned long long>(
        [&](unsigned long long* value) { return nvml.clock_event_reasons(device, value); });
    return reading;
}

std::string clock_event_words(unsigned long long reasons) {
    // Table order sets word order in the result.
    static const std::pair<unsigned long long, const char*> words[] = {
        {nvmlClocksEventReasonGpuIdle, "idle"},
        {nvmlClocksEventReasonApplicationsClocksSetting, "application clocks"},
        {nvmlClocksEventReasonSwPowerCap, "power cap"},
        {nvmlClocksThrottleReasonHwSlowdown, "hardware slowdown"},
        {nvmlClocksEventReasonSyncBoost, "sync boost"},
        {nvmlClocksEventReasonSwThermalSlowdown, "thermal (software)"},
        {nvmlClocksThrottleReasonHwThermalSlowdown, "thermal (hardware)"},
        {nvmlClocksThrottleReasonHwPowerBrakeSlowdown, "power brake"},
        {nvmlClocksEventReasonDisplayClockSetting, "display clock"},
    };
    std::string text;
    unsigned long long named = 0;
    // For example, reasons = idle | power cap | a bit not in the table gives "idle, power cap,
    // other"; zero gives "none".
    for (const auto& [bit, word] : words) {
        if ((reasons & bit) == 0) continue;
        text += (text.empty() ? "" : ", ") + std::string(word);
        named |= bit;
    }
    // All bits the table does not name are reported together as a single "other".
    if ((reasons & ~named) != 0) text += text.empty() ? "other" : ", other";
    return text.empty() ? "none" : text;
}
