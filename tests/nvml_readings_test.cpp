// What the program reads through NVML, from the stand-in's simulated
// machines: the driver's release, MIG mode, the PCIe link and the clocks,
// with every figure a GPU may not report missing on its own.
#include "gpu/nvml_readings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "standin/cuda_runtime_standin.h"
#include "standin_fixture.h"

namespace {

using namespace cuda_standin;

// An RTX 4090-class GPU on a Gen4 x16 slot, running flat out.
standin_device busy_gpu(int pci_bus) {
    // Every field is set, with each current value equal to its maximum, so a test that changes one
    // field sees only that change in the reading.
    standin_device device;
    device.name = "G";
    device.major = 8;
    device.minor = 9;
    // 24 shifted left by 30 is 24 GiB.
    device.memory_bytes = size_t{24} << 30;
    // The bus number is the part a reading is found by: bus 0x41 answers to "0000:41:00.0".
    device.pci_bus = pci_bus;
    device.pcie_generation = 4;
    device.pcie_generation_max = 4;
    device.pcie_width = 16;
    device.pcie_width_max = 16;
    device.sm_clock_mhz = 2520;
    device.sm_clock_max_mhz = 2520;
    device.memory_clock_mhz = 10501;
    device.memory_clock_max_mhz = 10501;
    device.performance_state = 0;
    return device;
}

standin_machine machine_of(std::vector<standin_device> devices) {
    standin_machine machine;
    // A nonzero driver version means a driver is present; without_driver sets it to 0 to take the
    // driver away.
    machine.driver_version = 13000;
    machine.driver_release = "580.65.06";
    machine.devices = std::move(devices);
    return machine;
}

class NvmlReadings : public standin_fixture::StandinTest {
protected:
    // Value-initialised, so every function pointer is null until open_nvml fills the table.
    nvml_api nvml{};
    // The machine is installed before NVML is loaded from it; the ASSERT inside this helper
    // returns only from the helper, so the calling test's own checks still run after a failed
    // load.
    void open(const standin_machine& machine) {
        set_machine(machine);
        ASSERT_TRUE(cuda_standin::open_nvml(&nvml));
    }
};

// The second GPU differs from the first in link generation, SM clock and clock reasons, so seeing
// 1, 210 and idle proves the reading came from bus 0x41 and not from the first device.
TEST_F(NvmlReadings, FindTheGpuByTheBusIdCudaGives) {
    standin_device second = busy_gpu(0x41);
    second.pcie_generation = 1;
    second.sm_clock_mhz = 210;
    second.clock_event_reasons = nvmlClocksEventReasonGpuIdle;
    open(machine_of({busy_gpu(0x01), second}));
    const std::optional<link_and_clocks> reading = nvml_link_and_clocks(nvml, "0000:41:00.0");
    ASSERT_TRUE(reading.has_value());
    EXPECT_EQ(reading->pcie_generation, 1u);
    EXPECT_EQ(reading->pcie_generation_max, 4u);
    EXPECT_EQ(reading->pcie_width, 16u);
    EXPECT_EQ(reading->pcie_width_max, 16u);
    EXPECT_EQ(reading->sm_clock_mhz, 210u);
    EXPECT_EQ(reading->sm_clock_max_mhz, 2520u);
    EXPECT_EQ(reading->memory_clock_mhz, 10501u);
    EXPECT_EQ(reading->memory_clock_max_mhz, 10501u);
    EXPECT_EQ(reading->performance_state, 0);
    EXPECT_EQ(reading->clock_event_reasons, nvmlClocksEventReasonGpuIdle);
    // A bus id that no device has gives no reading at all, rather than a default one.
    EXPECT_EQ(nvml_link_and_clocks(nvml, "0000:07:00.0"), std::nullopt);
    EXPECT_EQ(nvml_driver_release(nvml), "580.65.06");
}

// A GPU that reports no link (integrated) and no clocks still gives what it
// has; nothing is made up.
TEST_F(NvmlReadings, LeaveOutWhatTheGpuDoesNotReport) {
    standin_device device = busy_gpu(0x01);
    // An integrated GPU has no PCIe link, so generation and width, current and maximum, come back
    // empty.
    device.integrated = true;
    // A memory clock of 0 is how this device reports none; the reading turns it into nullopt, not
    // 0 MHz, while the SM clock it does report still comes through.
    device.memory_clock_mhz = 0;
    device.memory_clock_max_mhz = 0;
    open(machine_of({device}));
    const std::optional<link_and_clocks> reading = nvml_link_and_clocks(nvml, "0000:01:00.0");
    ASSERT_TRUE(reading.has_value());
    EXPECT_EQ(reading->pcie_generation, std::nullopt);
    EXPECT_EQ(reading->pcie_width_max, std::nullopt);
    EXPECT_EQ(reading->memory_clock_mhz, std::nullopt);
    EXPECT_EQ(reading->sm_clock_mhz, 2520u);
}

TEST_F(NvmlReadings, TellMigModeApart) {
    standin_device sliced = busy_gpu(0x41);
    sliced.mig = true;
    // The MIG device appears twice, so the count of 2 counts GPUs in MIG mode.
    open(machine_of({busy_gpu(0x01), sliced, sliced}));
    EXPECT_FALSE(nvml_mig_enabled(nvml, "0000:01:00.0"));
    EXPECT_TRUE(nvml_mig_enabled(nvml, "0000:41:00.0"));
    EXPECT_EQ(nvml_gpus_in_mig_mode(nvml), 2);
}

// Each reading is a session of its own: NVML answers nothing before
// nvmlInit_v2, and no reading leaves it initialised.
TEST_F(NvmlReadings, OpenAndCloseTheirOwnSession) {
    open(machine_of({busy_gpu(0x01)}));
    unsigned count = 0;
    // Fails before any reading, so open_nvml only loads the functions and does not start a
    // session.
    EXPECT_EQ(nvml.nvmlDeviceGetCount_v2(&count), NVML_ERROR_UNINITIALIZED);
    EXPECT_TRUE(nvml_link_and_clocks(nvml, "0000:01:00.0").has_value());
    EXPECT_EQ(nvml.nvmlDeviceGetCount_v2(&count), NVML_ERROR_UNINITIALIZED);
    // Shutdown fails after the reading too, so the reading ended its own session and left none
    // open.
    EXPECT_EQ(nvml.nvmlShutdown(), NVML_ERROR_UNINITIALIZED);
}

struct absent_case {
    const char* name;
    standin_machine machine;
};

standin_machine without_nvml() {
    standin_machine machine = machine_of({busy_gpu(0x01)});
    machine.nvml = false;
    return machine;
}

standin_machine without_driver() {
    standin_machine machine = machine_of({busy_gpu(0x01)});
    machine.driver_version = 0;
    return machine;
}

// Three machines on which open_nvml must fail: no driver, a driver without NVML, and the default
// machine.
const absent_case absent_cases[] = {
    {"no_driver", without_driver()},
    {"driver_without_nvml", without_nvml()},
    {"stand_in", default_machine()},
};

class NvmlAbsent : public standin_fixture::StandinTest,
                   public ::testing::WithParamInterface<absent_case> {};

TEST_P(NvmlAbsent, LoadsNothing) {
    set_machine(GetParam().machine);
    nvml_api nvml{};
    EXPECT_FALSE(cuda_standin::open_nvml(&nvml));
    // At least nvmlInit_v2 stays null after the failed load, so no session can be started from it.
    EXPECT_EQ(nvml.nvmlInit_v2, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Machines, NvmlAbsent, ::testing::ValuesIn(absent_cases),
                         [](const auto& info) { return std::string(info.param.name); });

struct words_case {
    const char* name;
    unsigned long long reasons;
    const char* words;
    bool throttled;
};

// Reason bits become words joined by ", "; idle and application clocks are named but not
// throttling, power cap, thermal and hardware slowdown are; a bit with no name reads "other" and
// does not throttle.
const words_case words_cases[] = {
    {"none", 0, "none", false},
    {"idle", nvmlClocksEventReasonGpuIdle, "idle", false},
    {"chosen_clocks", nvmlClocksEventReasonApplicationsClocksSetting, "application clocks", false},
    {"power_cap_and_thermal",
     nvmlClocksEventReasonSwPowerCap | nvmlClocksThrottleReasonHwThermalSlowdown,
     "power cap, thermal (hardware)", true},
    {"hardware_slowdown", nvmlClocksThrottleReasonHwSlowdown, "hardware slowdown", true},
    {"unknown_bit", 0x1000, "other", false},
};

class ClockEvents : public ::testing::TestWithParam<words_case> {};

TEST_P(ClockEvents, AreNamedAndThrottlingToldApart) {
    EXPECT_EQ(clock_event_words(GetParam().reasons), GetParam().words);
    // A reason throttles when any of its bits falls inside the clock_throttle_reasons mask.
    EXPECT_EQ((GetParam().reasons & clock_throttle_reasons) != 0, GetParam().throttled);
}

INSTANTIATE_TEST_SUITE_P(Reasons, ClockEvents, ::testing::ValuesIn(words_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
