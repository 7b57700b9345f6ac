// The simulated machine: what the runtime does with a missing or old driver, a driver that
// fails to start, no device, devices it may not use, CUDA_VISIBLE_DEVICES, and what the
// device queries report.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "standin/cuda_runtime_standin.h"
#include "standin_fixture.h"

namespace {

using namespace cuda_standin;
using standin_fixture::StandinTest;

// Describes a machine case. change edits a copy of the default machine. context_status is the
// result expected from both cudaSetDevice(0) and cudaMalloc, and host_register_status is expected
// from cudaHostRegister.
struct machine_case {
    const char* name;
    void (*change)(standin_machine&);
    int driver_version;          // what cudaDriverGetVersion reports
    cudaError_t count_status;    // cudaGetDeviceCount
    int count;                   // the count it leaves; -1: untouched
    cudaError_t context_status;  // cudaSetDevice(0), cudaMalloc
    cudaError_t host_register_status;
};

// The default machine reports driver version 13000. 12080 is refused and 13010 accepted. Driver
// failures leave the count untouched, while a machine without devices sets it to 0. Prohibited
// devices, and exclusive devices that are already busy, are counted, but no context can be made on
// them. A missing host-register capability affects only cudaHostRegister.
const machine_case machine_cases[] = {
    {"usable", [](standin_machine&) {}, 13000, cudaSuccess, 1, cudaSuccess, cudaSuccess},
    {"no_driver", [](standin_machine& m) { m.driver_version = 0; }, 0, cudaErrorInsufficientDriver,
     -1, cudaErrorInsufficientDriver, cudaErrorInsufficientDriver},
    {"old_driver", [](standin_machine& m) { m.driver_version = 12080; }, 12080,
     cudaErrorInsufficientDriver, -1, cudaErrorInsufficientDriver, cudaErrorInsufficientDriver},
    {"newer_driver", [](standin_machine& m) { m.driver_version = 13010; }, 13010, cudaSuccess, 1,
     cudaSuccess, cudaSuccess},
    {"driver_init_fails", [](standin_machine& m) { m.init_error = cudaErrorInitializationError; },
     13000, cudaErrorInitializationError, -1, cudaErrorInitializationError,
     cudaErrorInitializationError},
    {"driver_mismatch", [](standin_machine& m) { m.init_error = cudaErrorSystemDriverMismatch; },
     13000, cudaErrorSystemDriverMismatch, -1, cudaErrorSystemDriverMismatch,
     cudaErrorSystemDriverMismatch},
    {"no_device", [](standin_machine& m) { m.devices.clear(); }, 13000, cudaErrorNoDevice, 0,
     cudaErrorNoDevice, cudaErrorNoDevice},
    {"prohibited",
     [](standin_machine& m) { m.devices[0].compute_mode = cudaComputeModeProhibited; }, 13000,
     cudaSuccess, 1, cudaErrorDevicesUnavailable, cudaErrorDevicesUnavailable},
    {"exclusive_busy",
     [](standin_machine& m) {
         m.devices[0].compute_mode = cudaComputeModeExclusiveProcess;
         m.devices[0].busy = true;
     },
     13000, cudaSuccess, 1, cudaErrorDevicesUnavailable, cudaErrorDevicesUnavailable},
    {"exclusive_free",
     [](standin_machine& m) { m.devices[0].compute_mode = cudaComputeModeExclusiveProcess; }, 13000,
     cudaSuccess, 1, cudaSuccess, cudaSuccess},
    {"shared_busy", [](standin_machine& m) { m.devices[0].busy = true; }, 13000, cudaSuccess, 1,
     cudaSuccess, cudaSuccess},
    {"no_host_register", [](standin_machine& m) { m.devices[0].host_register_supported = false; },
     13000, cudaSuccess, 1, cudaSuccess, cudaErrorNotSupported},
};

class Machine : public StandinTest, public ::testing::WithParamInterface<machine_case> {};

TEST_P(Machine, RuntimeBehavesAsOnSuchAMachine) {
    const machine_case& c = GetParam();
    standin_machine machine = default_machine();
    c.change(machine);
    standin_fixture::fresh_machine(machine);

    int version = -1;
    // The driver version query succeeds even without a driver, reporting 0.
    EXPECT_EQ(cudaDriverGetVersion(&version), cudaSuccess);
    EXPECT_EQ(version, c.driver_version);
    int count = -1;
    EXPECT_EQ(cudaGetDeviceCount(&count), c.count_status);
    EXPECT_EQ(count, c.count);

    EXPECT_EQ(cudaSetDevice(0), c.context_status);
    void* device = nullptr;
    EXPECT_EQ(cudaMalloc(&device, 64), c.context_status);
    // cudaSetDevice and cudaMalloc leave a context only when both succeed, so every refused case
    // must also leave none.
    EXPECT_EQ(context_exists(), c.context_status == cudaSuccess);
    unsigned char host[64];
    EXPECT_EQ(cudaHostRegister(host, sizeof host, cudaHostRegisterDefault), c.host_register_status);
    // The error text calls need nothing.
    EXPECT_STRNE(cudaGetErrorString(c.context_status), "");
}

INSTANTIATE_TEST_SUITE_P(Kinds, Machine, ::testing::ValuesIn(machine_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The device queries read the machine without a context, so they also answer for a device
// nobody may use.
TEST_F(StandinTest, DeviceQueriesReportTheMachine) {
    // The added device becomes ordinal 1. It is prohibited and cannot register host memory, yet
    // every query below still answers for it.
    standin_machine machine = default_machine();
    standin_device gpu;
    gpu.name = "Simulated RTX";
    gpu.major = 8;
    gpu.minor = 9;
    // 24 << 30 bytes is 24 GiB.
    gpu.memory_bytes = size_t{24} << 30;
    gpu.pci_domain = 1;
    gpu.pci_bus = 0x65;
    gpu.pci_device = 3;
    gpu.multiprocessors = 128;
    gpu.memory_bus_width_bits = 384;
    gpu.memory_clock_khz = 10501000;
    gpu.compute_mode = cudaComputeModeProhibited;
    gpu.host_register_supported = false;
    machine.devices.push_back(gpu);
    standin_fixture::fresh_machine(machine);

    const struct {
        cudaDeviceAttr attr;
        int value;
    } attributes[] = {
        {cudaDevAttrComputeMode, cudaComputeModeProhibited},
        {cudaDevAttrHostRegisterSupported, 0},
        {cudaDevAttrGlobalMemoryBusWidth, 384},
        {cudaDevAttrMemoryClockRate, 10501000},
        {cudaDevAttrComputeCapabilityMajor, 8},
        {cudaDevAttrComputeCapabilityMinor, 9},
        {cudaDevAttrMultiProcessorCount, 128},
        {cudaDevAttrPciBusId, 0x65},
        {cudaDevAttrPciDeviceId, 3},
        {cudaDevAttrPciDomainId, 1},
        {cudaDevAttrMaxThreadsPerBlock, 1024},
    };
    for (const auto& a : attributes) {
        SCOPED_TRACE(static_cast<int>(a.attr));
        int value = -1;
        EXPECT_EQ(cudaDeviceGetAttribute(&value, a.attr, 1), cudaSuccess);
        EXPECT_EQ(value, a.value);
    }
    cudaDeviceProp prop{};
    ASSERT_EQ(cudaGetDeviceProperties(&prop, 1), cudaSuccess);
    EXPECT_STREQ(prop.name, "Simulated RTX");
    EXPECT_EQ(prop.totalGlobalMem, size_t{24} << 30);
    EXPECT_EQ(prop.major, 8);
    EXPECT_EQ(prop.minor, 9);
    EXPECT_EQ(prop.multiProcessorCount, 128);
    EXPECT_EQ(prop.memoryBusWidth, 384);
    EXPECT_EQ(prop.pciDomainID, 1);
    EXPECT_EQ(prop.pciBusID, 0x65);
    EXPECT_EQ(prop.pciDeviceID, 3);
    char bus_id[16];
    ASSERT_EQ(cudaDeviceGetPCIBusId(bus_id, sizeof bus_id, 1), cudaSuccess);
    // The domain has four hex digits, the bus two and the device two, followed by function 0:
    // domain 1, bus 0x65 and device 3 give "0001:65:03.0".
    EXPECT_STREQ(bus_id, "0001:65:03.0");
    // A 5-byte buffer holds four characters and the terminator, so the id is cut to "0001".
    char short_id[5];
    ASSERT_EQ(cudaDeviceGetPCIBusId(short_id, sizeof short_id, 1), cudaSuccess);
    EXPECT_STREQ(short_id, "0001");
    // None of the queries above created a context.
    EXPECT_FALSE(context_exists());
}

// The default machine has only ordinal 0, so ordinals 1 and -1 are invalid devices. Attribute 0,
// null outputs and a zero-length buffer are invalid values.
TEST_F(StandinTest, DeviceQueriesRefuseBadArguments) {
    int value = 0;
    cudaDeviceProp prop{};
    char id[16];
    EXPECT_EQ(cudaDeviceGetAttribute(&value, cudaDevAttrComputeMode, 1), cudaErrorInvalidDevice);
    EXPECT_EQ(cudaDeviceGetAttribute(&value, cudaDevAttrComputeMode, -1), cudaErrorInvalidDevice);
    EXPECT_EQ(cudaDeviceGetAttribute(&value, static_cast<cudaDeviceAttr>(0), 0),
              cudaErrorInvalidValue);
    EXPECT_EQ(cudaDeviceGetAttribute(nullptr, cudaDevAttrComputeMode, 0), cudaErrorInvalidValue);
    EXPECT_EQ(cudaGetDeviceProperties(&prop, 1), cudaErrorInvalidDevice);
    EXPECT_EQ(cudaGetDeviceProperties(nullptr, 0), cudaErrorInvalidValue);
    EXPECT_EQ(cudaDeviceGetPCIBusId(id, sizeof id, 1), cudaErrorInvalidDevice);
    EXPECT_EQ(cudaDeviceGetPCIBusId(id, 0, 0), cudaErrorInvalidValue);
    EXPECT_EQ(cudaSetDevice(1), cudaErrorInvalidDevice);
    EXPECT_EQ(cudaDriverGetVersion(nullptr), cudaErrorInvalidValue);
    EXPECT_EQ(cudaGetDeviceCount(nullptr), cudaErrorInvalidValue);
}

// Nobody can take the default device for a GPU, and it is a device the GPU pass can use.
TEST_F(StandinTest, DefaultMachineHasOneUsableStandinDevice) {
    cudaDeviceProp prop{};
    ASSERT_EQ(cudaGetDeviceProperties(&prop, 0), cudaSuccess);
    EXPECT_NE(std::strstr(prop.name, "stand-in"), nullptr) << prop.name;
    EXPECT_NE(std::strstr(prop.name, "not a GPU"), nullptr) << prop.name;
    // Compute capability is compared as major * 10 + minor, so 7.5 gives 75, the lowest value
    // accepted.
    EXPECT_GE(prop.major * 10 + prop.minor, 75);
    int mode = -1;
    ASSERT_EQ(cudaDeviceGetAttribute(&mode, cudaDevAttrComputeMode, 0), cudaSuccess);
    EXPECT_EQ(mode, cudaComputeModeDefault);
}

// Each case lists the expected devices by PCI bus number, 10, 11 or 12 for ordinals 0, 1 and 2. An
// empty list means none are visible.
struct visibility_case {
    const char* name;
    const char* value;       // nullptr: unset
    std::vector<int> buses;  // PCI bus of each visible device, in runtime order
};

// The setting lists ordinals in the order the runtime will use them. Parsing stops at the first
// word, out-of-range ordinal or repeat, keeping the ordinals before it. A negative first ordinal,
// or an empty setting, hides every device, and a trailing comma is ignored.
const visibility_case visibility_cases[] = {
    {"unset", nullptr, {10, 11, 12}},
    {"empty", "", {}},
    {"reordered", "2,0", {12, 10}},
    {"stops_at_a_word", "1,x,2", {11}},
    {"stops_out_of_range", "0,5,1", {10}},
    {"stops_at_a_repeat", "1,1,2", {11}},
    {"negative", "-1", {}},
    {"trailing_comma", "2,", {12}},
};

class VisibleDevices : public StandinTest, public ::testing::WithParamInterface<visibility_case> {
protected:
    void TearDown() override {
        ASSERT_EQ(unsetenv("CUDA_VISIBLE_DEVICES"), 0);
        StandinTest::TearDown();
    }
};

TEST_P(VisibleDevices, SelectAndOrderTheDevices) {
    const visibility_case& c = GetParam();
    standin_machine machine = default_machine();
    // Without this flag the variable is ignored, as the test DoNotHideTheProgramsOwnStandin below
    // shows for the default machine.
    machine.honours_visible_devices = true;
    // Three copies of the default device, told apart only by their PCI bus numbers 10, 11 and 12.
    machine.devices.resize(3, machine.devices[0]);
    for (size_t i = 0; i < 3; ++i) {
        machine.devices[i].pci_bus = 10 + static_cast<int>(i);
    }
    if (c.value != nullptr) {
        // The variable is set before set_machine installs the machine.
        ASSERT_EQ(setenv("CUDA_VISIBLE_DEVICES", c.value, 1), 0);
    }
    set_machine(machine);
    int count = -1;
    // When no device is visible, the count is 0 and the call reports cudaErrorNoDevice.
    EXPECT_EQ(cudaGetDeviceCount(&count), c.buses.empty() ? cudaErrorNoDevice : cudaSuccess);
    ASSERT_EQ(count, static_cast<int>(c.buses.size()));
    for (int i = 0; i < count; ++i) {
        int bus = -1;
        // Runtime ordinal i must be the i-th device in the setting, so the bus number shows which
        // physical device it is.
        EXPECT_EQ(cudaDeviceGetAttribute(&bus, cudaDevAttrPciBusId, i), cudaSuccess);
        EXPECT_EQ(bus, c.buses[static_cast<size_t>(i)]) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Settings, VisibleDevices, ::testing::ValuesIn(visibility_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The variable names the user's GPUs: on a machine where it picks GPU 1, the
// stand-in the program runs on must still have its one device.
TEST_F(VisibleDevices, DoNotHideTheProgramsOwnStandin) {
    // The default machine ignores the variable, so "1" does not hide its only device, even though
    // ordinal 1 would be out of range.
    ASSERT_EQ(setenv("CUDA_VISIBLE_DEVICES", "1", 1), 0);
    set_machine(default_machine());
    int count = -1;
    EXPECT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
    EXPECT_EQ(count, 1);
}

// Describes a bus id lookup. ordinal is the result expected on success; on failure it must stay at
// its initial -1.
struct bus_id_case {
    const char* name;
    const char* visible;  // CUDA_VISIBLE_DEVICES; nullptr: unset
    const char* bus_id;
    cudaError_t status;
    int ordinal;  // when found
};

// Domain 0 bus 0x41; domain 1 bus 0xab device 3; a GPU at bus 0x81 in MIG mode with two instances.
const bus_id_case bus_id_cases[] = {
    {"cuda_form", nullptr, "0000:41:00.0", cudaSuccess, 0},
    {"nvidia_smi_form", nullptr, "00000000:41:00.0", cudaSuccess, 0},
    {"without_domain", nullptr, "41:00.0", cudaSuccess, 0},
    {"without_function", nullptr, "0000:41:00", cudaSuccess, 0},
    {"upper_case_with_domain", nullptr, "0001:AB:03.0", cudaSuccess, 1},
    {"mig_gpu_is_its_first_instance", nullptr, "0000:81:00.0", cudaSuccess, 2},
    {"after_reordering", "2,0", "0000:41:00.0", cudaSuccess, 1},
    {"hidden", "1", "0000:41:00.0", cudaErrorInvalidDevice, -1},
    {"other_function", nullptr, "0001:ab:03.1", cudaErrorInvalidDevice, -1},
    {"no_such_bus", nullptr, "0000:99:00.0", cudaErrorInvalidDevice, -1},
    {"not_hexadecimal", nullptr, "0000:4g:00.0", cudaErrorInvalidValue, -1},
    {"bus_too_wide", nullptr, "0000:041:00.0", cudaErrorInvalidValue, -1},
    {"one_field", nullptr, "41", cudaErrorInvalidValue, -1},
    {"empty", nullptr, "", cudaErrorInvalidValue, -1},
};

class DeviceByBusId : public StandinTest, public ::testing::WithParamInterface<bus_id_case> {
protected:
    void TearDown() override {
        ASSERT_EQ(unsetenv("CUDA_VISIBLE_DEVICES"), 0);
        StandinTest::TearDown();
    }
};

// The machine is the one described above the table. A domain of either 4 or 8 digits is accepted,
// as are a missing domain or function and upper-case hex. A different function, a hidden device or
// an unknown bus is an invalid device, while a malformed id is an invalid value. With "2,0" the
// device at bus 0x41 becomes ordinal 1.
TEST_P(DeviceByBusId, FindsTheRuntimeOrdinal) {
    const bus_id_case& c = GetParam();
    standin_machine machine = default_machine();
    machine.honours_visible_devices = true;
    machine.devices.resize(3, machine.devices[0]);
    machine.devices[0].pci_bus = 0x41;
    machine.devices[1].pci_domain = 1;
    machine.devices[1].pci_bus = 0xab;
    machine.devices[1].pci_device = 3;
    machine.devices[2].pci_bus = 0x81;
    // The MIG GPU's id finds ordinal 2, its first instance.
    machine.devices[2].mig = true;
    machine.devices[2].mig_instances = 2;
    if (c.visible != nullptr) {
        ASSERT_EQ(setenv("CUDA_VISIBLE_DEVICES", c.visible, 1), 0);
    }
    set_machine(machine);
    int ordinal = -1;
    EXPECT_EQ(cudaDeviceGetByPCIBusId(&ordinal, c.bus_id), c.status);
    EXPECT_EQ(ordinal, c.ordinal);
}

INSTANTIATE_TEST_SUITE_P(Forms, DeviceByBusId, ::testing::ValuesIn(bus_id_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Null arguments are refused first. Without a driver the lookup fails and leaves the ordinal
// untouched.
TEST_F(StandinTest, DeviceByBusIdRefusesNullAndNeedsADriver) {
    int ordinal = -1;
    EXPECT_EQ(cudaDeviceGetByPCIBusId(nullptr, "0000:01:00.0"), cudaErrorInvalidValue);
    EXPECT_EQ(cudaDeviceGetByPCIBusId(&ordinal, nullptr), cudaErrorInvalidValue);
    standin_machine machine = default_machine();
    machine.driver_version = 0;
    standin_fixture::fresh_machine(machine);
    EXPECT_EQ(cudaDeviceGetByPCIBusId(&ordinal, "0000:01:00.0"), cudaErrorInsufficientDriver);
    EXPECT_EQ(ordinal, -1);
}

}  // namespace
