// The device choice, for every kind of machine a user may have: the probe
// runs against the stand-in's simulated driver and devices (the same probe
// source nvcc builds for the real runtime), and --device turns its answer
// into a device, the stand-in, or a refusal that says what to do.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "gpu/device_pick.h"
#include "gpu/gpu_backend.h"
#include "gpu/gpu_path.h"
#include "standin/cuda_runtime_standin.h"
#include "standin_fixture.h"

namespace {

using namespace cuda_standin;

// A device as NVIDIA documents the RTX 4090: 10501 MHz memory on a 384-bit
// bus, 1008 GB/s.
standin_device gpu(const char* name, cudaComputeMode mode = cudaComputeModeDefault,
                   bool busy = false) {
    standin_device device;
    device.name = name;
    device.major = 8;
    device.minor = 9;
    device.memory_bytes = size_t{24} << 30;
    // The bus number alone becomes the whole PCI bus id "0000:41:00.0", with domain, device and
    // function all zero, as FirstUsableDevice checks.
    device.pci_bus = 0x41;
    device.memory_bus_width_bits = 384;
    // The clock is in kHz. 10.501 GHz times the 48 bytes of a 384-bit bus is 504 GB/s, and the
    // expected 1008 GB/s is twice that.
    device.memory_clock_khz = 10501000;
    device.compute_mode = mode;
    device.busy = busy;
    // 72 << 20 is 75,497,472 and fits in int; the tests compare it with size_t{72} << 20, a 72 MiB
    // L2.
    device.l2_cache_bytes = 72 << 20;
    return device;
}

// One row of the DeviceChoice table: a simulated machine, what the probe must report for it, and
// what each --device choice must make of that report.
struct machine_case {
    const char* name;
    standin_machine machine;
    // The test asserts this first, so a row's verdicts are only checked against the probe status
    // the row intends.
    probe_status probed;
    backend_verdict with_auto;
    backend_verdict with_cuda;
    // In the refusal line of --device cuda (and of auto when it refuses).
    const char* refusal;
};

// Builds a machine from a driver version in CUDA's 1000×major+10×minor form (13000 is 13.0, 12080
// is 12.8, and the no_driver row uses 0), its devices in index order, and what driver
// initialisation returns.
standin_machine with_driver(int version, std::vector<standin_device> devices,
                            cudaError_t init_error = cudaSuccess) {
    standin_machine machine;
    machine.driver_version = version;
    // The driver_fails_to_initialise row passes cudaErrorInitializationError here; the probe then
    // reports failed with that error in the refusal.
    machine.init_error = init_error;
    machine.devices = std::move(devices);
    return machine;
}

// One device of compute capability major.minor, on a 13.0 driver, and a
// module with machine code for `machine_code` and PTX for `ptx` (0: none)
// that needs a driver of at least `ptx_driver`.
standin_machine module_machine(int major, int minor, std::vector<int> machine_code, int ptx,
                               int ptx_driver = 13000) {
    // Built from gpu("G"), so every refusal for these machines names "device 0, G" and differs
    // only in compute capability.
    standin_device device = gpu("G");
    device.major = major;
    device.minor = minor;
    // The driver is fixed at 13000. A ptx_driver above it, 13020 in ptx_newer_than_the_driver, is
    // what turns a device that only has PTX into cudaErrorUnsupportedPtxVersion.
    standin_machine machine = with_driver(13000, {device});
    // Each entry is an sm_ target, so {75, 80} appears in refusals as "sm_75 sm_80".
    machine.module.machine_code = std::move(machine_code);
    // With ptx 0 the refusal lists only the sm_ targets, with no "PTX compute_" part, as the
    // newer_major_without_ptx row shows.
    machine.module.ptx = ptx;
    machine.module.ptx_driver_version = ptx_driver;
    return machine;
}

// The rows show the rules: 8.6 runs sm_80 machine code (same major, newer minor), 9.0 cannot run
// sm_86 without PTX, and 13.0 runs compute_80 PTX when the driver is new enough. Refusals are
// matched as substrings, so a row may quote only the telling part.
const machine_case machine_cases[] = {
    {"no_driver", with_driver(0, {gpu("A")}), probe_status::no_driver, backend_verdict::standin,
     backend_verdict::refuse, "no NVIDIA driver is installed; install one that supports"},
    {"no_device", with_driver(13000, {}), probe_status::no_device, backend_verdict::refuse,
     backend_verdict::refuse, "the NVIDIA driver shows no CUDA device; check nvidia-smi"},
    {"old_driver", with_driver(12080, {gpu("A")}), probe_status::failed, backend_verdict::refuse,
     backend_verdict::refuse,
     "cudaGetDeviceCount: cudaErrorInsufficientDriver (CUDA driver version is insufficient for "
     "CUDA runtime version); install an NVIDIA driver that supports"},
    {"driver_fails_to_initialise", with_driver(13000, {gpu("A")}, cudaErrorInitializationError),
     probe_status::failed, backend_verdict::refuse, backend_verdict::refuse,
     "cudaErrorInitializationError (initialization error); check the driver"},
    {"only_device_prohibited", with_driver(13000, {gpu("A", cudaComputeModeProhibited)}),
     probe_status::failed, backend_verdict::refuse, backend_verdict::refuse,
     "cudaErrorDevicesUnavailable (CUDA-capable device(s) is/are busy or unavailable); every "
     "device is prohibited or held by another process"},
    {"only_device_busy", with_driver(13000, {gpu("A", cudaComputeModeExclusiveProcess, true)}),
     probe_status::failed, backend_verdict::refuse, backend_verdict::refuse,
     "every device is prohibited or held by another process"},
    {"busy_then_usable",
     with_driver(13000, {gpu("A", cudaComputeModeExclusiveProcess, true), gpu("B")}),
     probe_status::usable, backend_verdict::device, backend_verdict::device, ""},
    {"prohibited_then_usable", with_driver(13000, {gpu("A", cudaComputeModeProhibited), gpu("B")}),
     probe_status::usable, backend_verdict::device, backend_verdict::device, ""},
    {"usable", with_driver(13000, {gpu("B")}), probe_status::usable, backend_verdict::device,
     backend_verdict::device, ""},
    {"older_gpu_than_the_module", module_machine(6, 1, {75, 80}, 80), probe_status::failed,
     backend_verdict::refuse, backend_verdict::refuse,
     "cudaFuncGetAttributes: cudaErrorNoKernelImageForDevice (no kernel image is available for "
     "execution on the device); device 0, G (compute capability 6.1), can run none of this "
     "build's code (sm_75 sm_80, PTX compute_80); rebuild with a CUDA 12 toolkit, the last that "
     "supports compute capability 6.1, configured with -DCMAKE_CUDA_ARCHITECTURES=native, or run "
     "with --device standin"},
    {"gpu_older_than_any_toolkit", module_machine(3, 0, {75, 80}, 80), probe_status::failed,
     backend_verdict::refuse, backend_verdict::refuse,
     "device 0, G (compute capability 3.0), can run none of this build's code (sm_75 sm_80, PTX "
     "compute_80); no CUDA toolkit this program builds with (11.8 or newer) supports compute "
     "capability 3.0, or run with --device standin"},
    {"gpu_only_cuda_11_8_builds_for", module_machine(3, 7, {75, 80}, 80), probe_status::failed,
     backend_verdict::refuse, backend_verdict::refuse,
     "rebuild with CUDA 11.8, the last toolkit that supports compute capability 3.7"},
    {"newer_major_without_ptx", module_machine(9, 0, {75, 80, 86}, 0), probe_status::failed,
     backend_verdict::refuse, backend_verdict::refuse,
     "device 0, G (compute capability 9.0), can run none of this build's code (sm_75 sm_80 "
     "sm_86); rebuild with a CUDA toolkit that supports compute capability 9.0, configured"},
    {"ptx_newer_than_the_driver", module_machine(13, 0, {75, 80}, 80, 13020), probe_status::failed,
     backend_verdict::refuse, backend_verdict::refuse,
     "cudaFuncGetAttributes: cudaErrorUnsupportedPtxVersion (the provided PTX was compiled with "
     "an unsupported toolchain.); device 0, G (compute capability 13.0), has no machine code in "
     "this build (sm_75 sm_80, PTX compute_80) and its driver is older than the build's PTX; "
     "update the NVIDIA driver, or rebuild with a CUDA toolkit that supports compute capability "
     "13.0"},
    {"newer_minor_runs_machine_code", module_machine(8, 6, {75, 80}, 0), probe_status::usable,
     backend_verdict::device, backend_verdict::device, ""},
    {"newer_gpu_compiles_the_ptx", module_machine(13, 0, {75, 80}, 80), probe_status::usable,
     backend_verdict::device, backend_verdict::device, ""},
};

// StandinTest supplies set_machine and the simulated runtime's checks, such as context_exists and
// module_loaded; WithParamInterface adds the table row.
class DeviceChoice : public standin_fixture::StandinTest,
                     public ::testing::WithParamInterface<machine_case> {};

TEST_P(DeviceChoice, ProbeAndVerdictFitTheMachine) {
    const machine_case& c = GetParam();
    // The machine must be set before probing, because the probe reads the simulated driver and
    // devices.
    set_machine(c.machine);
    const probe_outcome outcome = cuda_standin::probe_device();
    // On failure the message shows which runtime call failed and its error, which is what tells
    // the machines apart.
    ASSERT_EQ(outcome.status, c.probed) << outcome.call << ": " << outcome.error;
    EXPECT_EQ(decide_backend(device_choice::automatic, outcome), c.with_auto);
    EXPECT_EQ(decide_backend(device_choice::cuda, outcome), c.with_cuda);
    EXPECT_EQ(decide_backend(device_choice::standin, outcome), backend_verdict::standin);
    // Rows whose cuda verdict is a device carry an empty refusal, so the text is only built and
    // checked when cuda refuses.
    if (c.with_cuda == backend_verdict::refuse) {
        const std::string text = refusal_text(device_choice::cuda, outcome);
        EXPECT_NE(text.find(c.refusal), std::string::npos) << text;
        // rfind from position 0 can only match at 0, so this is a starts-with check on the
        // "--device cuda: " prefix.
        EXPECT_EQ(text.rfind("--device cuda: ", 0), 0u) << text;
        EXPECT_NE(text.find("or run with --device standin"), std::string::npos) << text;
    }
    // A probe that fails leaves no error behind for the pass to trip over.
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

// Each test is named after its row; the row names are unique and use only letters and underscores,
// as gtest requires.
INSTANTIATE_TEST_SUITE_P(Machines, DeviceChoice, ::testing::ValuesIn(machine_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A compute capability 6.1 device, otherwise like gpu(). The default module has no code for it,
// which the without_code rows and device C of three_gpus rely on.
standin_device pascal(const char* name) {
    standin_device device = gpu(name);
    device.major = 6;
    device.minor = 1;
    return device;
}

// The device placed ahead of gpu("B"), which the probe must pass over.
struct skipped_case {
    const char* name;
    standin_device first;
};

// The two ways the first device is passed over: it is busy in exclusive-process mode, or it has no
// code in the module.
const skipped_case skipped_cases[] = {
    {"busy", gpu("A", cudaComputeModeExclusiveProcess, true)},
    {"without_code", pascal("A")},
};

class FirstUsableDevice : public standin_fixture::StandinTest,
                          public ::testing::WithParamInterface<skipped_case> {};

// The first device that admits a context and has code in the module is the
// one described and made current, with its context created and the module
// loaded.
TEST_P(FirstUsableDevice, IsDescribedAndSelected) {
    // Devices take their index from their position in the vector, so B is device 1.
    set_machine(with_driver(13000, {GetParam().first, gpu("B")}));
    const probe_outcome outcome = cuda_standin::probe_device();
    ASSERT_EQ(outcome.status, probe_status::usable) << outcome.error;
    const device_info& device = outcome.device;
    EXPECT_FALSE(device.standin);
    // Index 1 shows that the probe went past device 0 rather than stopping at it.
    EXPECT_EQ(device.index, 1);
    EXPECT_EQ(device.name, "B");
    EXPECT_EQ(device.major, 8);
    EXPECT_EQ(device.minor, 9);
    EXPECT_EQ(device.memory_bytes, size_t{24} << 30);
    EXPECT_EQ(device.pci_bus_id, "0000:41:00.0");
    // A 0.1 GB/s tolerance, because the bandwidth is derived by floating-point arithmetic from the
    // clock and bus width.
    EXPECT_NEAR(device.peak_bandwidth_gb_s, 1008.0, 0.1);
    EXPECT_EQ(device.l2_cache_bytes, size_t{72} << 20);
    EXPECT_EQ(device.copy_engines, 2);
    EXPECT_FALSE(device.integrated);
    EXPECT_FALSE(device.mig);
    EXPECT_EQ(device.driver_release, "580.65.06");
    EXPECT_EQ(device.driver_cuda_version, 13000);
    // Starts at -1 so that a cudaGetDevice that writes nothing cannot pass as device 1.
    int current = -1;
    EXPECT_EQ(cudaGetDevice(&current), cudaSuccess);
    EXPECT_EQ(current, 1);
    // The probe leaves its context and loaded module in place for the timed pass, rather than
    // tearing them down.
    EXPECT_TRUE(context_exists());
    EXPECT_TRUE(module_loaded());
    // Memory is printed in GiB with one decimal: 24 << 30 bytes gives "24.0 GiB".
    EXPECT_EQ(device_notice(device),
              "timing CUDA device 1: B, compute capability 8.9, 24.0 GiB, PCI 0000:41:00.0");
}

INSTANTIATE_TEST_SUITE_P(Skipped, FirstUsableDevice, ::testing::ValuesIn(skipped_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A plain fixture for the single tests that build their own machines.
class DeviceProbe : public standin_fixture::StandinTest {};

// When no device has code in the module, the first one is named.
TEST_F(DeviceProbe, WithoutCodeForAnyDeviceNamesTheFirst) {
    // A (index 0) is prohibited, so it never reaches the module check; P (index 1) is the first
    // device that lacks code, and Q comes after it.
    set_machine(
        with_driver(13000, {gpu("A", cudaComputeModeProhibited), pascal("P"), pascal("Q")}));
    const probe_outcome outcome = cuda_standin::probe_device();
    EXPECT_EQ(outcome.status, probe_status::failed);
    // The outcome keeps the CUDA error code as well as its text.
    EXPECT_EQ(outcome.code, cudaErrorNoKernelImageForDevice);
    // The device named is P, not the prohibited A at index 0, even though the probe went on to Q.
    EXPECT_EQ(outcome.device.index, 1);
    EXPECT_EQ(outcome.device.name, "P");
    // The failed probe leaves no error pending for a later cudaGetLastError.
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

struct hidden_case {
    const char* name;
    const char* visible_devices;  // nullptr: unset
    // When set, the device stays in the list but is hidden by MIG mode; the test only empties the
    // list when neither this nor visible_devices applies.
    bool mig;                     // the GPU is in MIG mode, without an instance
    const char* refusal;
};

// Four ways a driver shows no device: no GPU, an empty CUDA_VISIBLE_DEVICES, an index past the
// only GPU, and MIG mode with no instance. The full refusals end with "\n", so they match the
// whole line.
const hidden_case hidden_cases[] = {
    {"no_gpu", nullptr, false,
     "CUDA device: the NVIDIA driver shows no CUDA device; check nvidia-smi, or run with --device "
     "standin\n"},
    {"empty_list", "", false,
     "CUDA device: the NVIDIA driver shows no CUDA device; CUDA_VISIBLE_DEVICES is set to \"\" "
     "and CUDA shows only the devices it lists, up to its first entry that is none; check "
     "nvidia-smi, or run with --device standin\n"},
    {"index_out_of_range", "1", false,
     "CUDA_VISIBLE_DEVICES is set to \"1\" and CUDA shows only the devices it lists"},
    {"mig_without_instance", nullptr, true,
     "CUDA device: the NVIDIA driver shows no CUDA device; MIG mode is on for 1 GPU, which CUDA "
     "shows only through MIG instances: create one (nvidia-smi mig) or turn MIG off; check "
     "nvidia-smi, or run with --device standin\n"},
};

// A machine with a driver whose one GPU CUDA does not show: under auto the
// run stops before any work with exit 2 and one line that says what hides
// it, never with CPU time on the "CUDA time" line.
class HiddenDevice : public standin_fixture::StandinTest,
                     public ::testing::WithParamInterface<hidden_case> {
protected:
    void TearDown() override {
        // The variable is removed before the base TearDown, so later tests in the binary do not
        // see this case's list.
        ASSERT_EQ(unsetenv("CUDA_VISIBLE_DEVICES"), 0);
        StandinTest::TearDown();
    }
};

TEST_P(HiddenDevice, StopsAutoWithExitTwo) {
    const hidden_case& c = GetParam();
    // The one GPU is A; each case hides it in a different way.
    standin_machine machine = with_driver(13000, {gpu("A")});
    machine.devices[0].mig = c.mig;
    // With a list given, the device stays in the machine and CUDA_VISIBLE_DEVICES alone hides it.
    if (c.visible_devices != nullptr) {
        ASSERT_EQ(setenv("CUDA_VISIBLE_DEVICES", c.visible_devices, 1), 0);
    } else if (!c.mig) {
        // With no list and no MIG, the device is removed, giving the plain case of a driver with
        // no GPU.
        machine.devices.clear();
    }
    set_machine(machine);
    const probe_outcome outcome = cuda_standin::probe_device();
    // All four machines must probe as no_device even though a driver is present; that status is
    // what settle_gpu_backend stops on.
    ASSERT_EQ(outcome.status, probe_status::no_device) << outcome.call << ": " << outcome.error;
    backend_choice chosen;
    ::testing::internal::CaptureStderr();
    // chosen is only an output; on a refusal the test reads nothing from it.
    const int status = settle_gpu_backend(device_choice::automatic, outcome, &chosen);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 2);
    // Starts-with check: the line begins with the program name, then the shared no-device text,
    // before the case-specific cause.
    EXPECT_EQ(err.rfind("laplace_bench: CUDA device: the NVIDIA driver shows no CUDA device", 0),
              0u)
        << err;
    EXPECT_NE(err.find(c.refusal), std::string::npos) << err;
    EXPECT_EQ(err.find("stand-in ("), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(Machines, HiddenDevice, ::testing::ValuesIn(hidden_cases),
                         [](const auto& info) { return std::string(info.param.name); });

struct described_case {
    const char* name;
    // Alters the machine built from with_driver(13000, {gpu("A")}) before it is set, so each row
    // changes only what it needs.
    void (*setup)(standin_machine* machine);
    // Expected copy engines; the integrated row sets async_engines to 1 and expects 1, while the
    // other rows keep the default of 2.
    int copy_engines;
    bool integrated;
    bool mig;
    const char* driver_release;
};

const described_case described_cases[] = {
    {"discrete", [](standin_machine*) {}, 2, false, false, "580.65.06"},
    {"integrated_one_copy_engine",
     [](standin_machine* m) {
         // Integrated and one copy engine together, so that both fields are carried through at
         // once.
         m->devices[0].integrated = true;
         m->devices[0].async_engines = 1;
     },
     1, true, false, "580.65.06"},
    {"mig_instance",
     [](standin_machine* m) {
         m->devices[0].mig = true;
         // With one MIG instance the device probes as usable and is reported as a MIG instance.
         m->devices[0].mig_instances = 1;
     },
     2, false, true, "580.65.06"},
    // Without libnvidia-ml.so.1 the driver's release is unknown and a MIG
    // instance passes for a whole GPU: nothing NVML alone knows is made up.
    {"mig_instance_without_nvml",
     [](standin_machine* m) {
         m->devices[0].mig = true;
         m->devices[0].mig_instances = 1;
         // Without NVML, the same MIG instance is reported with mig false and an empty driver
         // release.
         m->nvml = false;
     },
     2, false, false, ""},
};

class DescribedDevice : public standin_fixture::StandinTest,
                        public ::testing::WithParamInterface<described_case> {};

TEST_P(DescribedDevice, CarriesWhatTheFiguresDependOn) {
    const described_case& c = GetParam();
    standin_machine machine = with_driver(13000, {gpu("A")});
    // setup must run before set_machine, because the probe reads only the machine that was set.
    c.setup(&machine);
    set_machine(machine);
    const probe_outcome outcome = cuda_standin::probe_device();
    ASSERT_EQ(outcome.status, probe_status::usable) << outcome.error;
    EXPECT_EQ(outcome.device.integrated, c.integrated);
    EXPECT_EQ(outcome.device.copy_engines, c.copy_engines);
    EXPECT_EQ(outcome.device.mig, c.mig);
    EXPECT_EQ(outcome.device.driver_release, c.driver_release);
    // No row changes the L2 size, so it must come through as 72 MiB in every case.
    EXPECT_EQ(outcome.device.l2_cache_bytes, size_t{72} << 20);
    // The notice says ", a MIG instance" exactly when the device is reported as MIG, so the
    // NVML-less row prints it as a whole GPU.
    EXPECT_EQ(device_notice(outcome.device).find(", a MIG instance") != std::string::npos, c.mig);
}

INSTANTIATE_TEST_SUITE_P(Machines, DescribedDevice, ::testing::ValuesIn(described_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// auto falls back to the stand-in only for a machine with nothing to use,
// and the notice says which; a build without the toolkit is such a machine.
TEST_F(DeviceProbe, StandinReasonsNameWhatIsMissing) {
    // Only status is set; decide_backend and standin_reason read nothing else here, so no machine
    // is needed.
    probe_outcome outcome;
    outcome.status = probe_status::no_runtime;
    EXPECT_EQ(decide_backend(device_choice::automatic, outcome), backend_verdict::standin);
    EXPECT_EQ(decide_backend(device_choice::cuda, outcome), backend_verdict::refuse);
    EXPECT_EQ(standin_reason(device_choice::automatic, outcome), "built without the CUDA toolkit");
    outcome.status = probe_status::no_driver;
    EXPECT_EQ(standin_reason(device_choice::automatic, outcome), "no NVIDIA driver is installed");
    // An explicit --device standin names the flag as its reason, even when there is no driver.
    EXPECT_EQ(standin_reason(device_choice::standin, outcome), "--device standin");
}

// What follows "cuda:" in --device.
struct pick_case {
    const char* text;
    bool valid;
    device_pick::by how;
    int index;
    // Holds either the expected normalised bus id or, for rejected text, a piece of the complaint.
    const char* bus_id;  // normalised, or a piece of the complaint
};

// Indices run 0..1023, and anything larger, including an overflowing number, gets the range
// complaint. Bus ids are accepted with an 8-digit, 4-digit or missing domain and with a missing
// function, and come back as 4-digit domain, lower-case hex and ".0". "All" shows that the word is
// case-sensitive.
const pick_case pick_cases[] = {
    {"all", true, device_pick::by::every, 0, ""},
    {"0", true, device_pick::by::index, 0, ""},
    {"12", true, device_pick::by::index, 12, ""},
    {"1023", true, device_pick::by::index, 1023, ""},
    {"1024", false, device_pick::by::first, 0, "--device: cuda:1024: index not in 0..1023"},
    {"99999999999", false, device_pick::by::first, 0, "index not in 0..1023"},
    {"00000000:65:00.0", true, device_pick::by::bus_id, 0, "0000:65:00.0"},
    {"0000:65:00.0", true, device_pick::by::bus_id, 0, "0000:65:00.0"},
    {"65:00.0", true, device_pick::by::bus_id, 0, "0000:65:00.0"},
    {"0001:AB:1f", true, device_pick::by::bus_id, 0, "0001:ab:1f.0"},
    {"", false, device_pick::by::first, 0,
     "--device: cuda: is not cuda:N (CUDA's index), cuda:all, or cuda: and a PCI bus id such as "
     "00000000:65:00.0"},
    {"-1", false, device_pick::by::first, 0, "is not cuda:N"},
    {"1.5", false, device_pick::by::first, 0, "is not cuda:N"},
    {"0000:65:00.10", false, device_pick::by::first, 0, "is not cuda:N"},
    {"000000000:65:00.0", false, device_pick::by::first, 0, "is not cuda:N"},
    {"0000:6g:00.0", false, device_pick::by::first, 0, "is not cuda:N"},
    {"All", false, device_pick::by::first, 0, "is not cuda:N"},
};

class DevicePickText : public ::testing::TestWithParam<pick_case> {};

TEST_P(DevicePickText, IsReadOrRefused) {
    const pick_case& c = GetParam();
    device_pick pick;
    std::string complaint;
    // The complaint is shown if acceptance differs from the row.
    ASSERT_EQ(parse_device_pick(c.text, &pick, &complaint), c.valid) << complaint;
    if (!c.valid) {
        // A refused row only checks that the complaint contains its piece, then stops.
        EXPECT_NE(complaint.find(c.bus_id), std::string::npos) << complaint;
        return;
    }
    EXPECT_EQ(pick.how, c.how);
    EXPECT_EQ(pick.index, c.index);
    // Index rows expect an empty bus_id, and bus-id rows expect index 0.
    EXPECT_EQ(pick.bus_id, c.bus_id);
    // text keeps what was typed, such as "cuda:65:00.0", not the normalised bus id.
    EXPECT_EQ(pick.text, "cuda:" + std::string(c.text));
}

INSTANTIATE_TEST_SUITE_P(Texts, DevicePickText, ::testing::ValuesIn(pick_cases),
                         [](const auto& info) {
                             // The name is built from the text itself, because the texts are
                             // unique while the kinds of text repeat.
                             std::string name;
                             for (const char ch : std::string(info.param.text))
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             // The prefix makes the name valid when the text is empty or starts
                             // with a digit; "" becomes "t_".
                             return "t_" + name;
                         });

// Three GPUs at buses 0x41, 0x65 and 0x81: A usable, B usable unless a case
// changes it, C a Pascal this build has no code for.
standin_machine three_gpus(void (*change)(standin_machine*)) {
    // A, B and C are devices 0, 1 and 2; A keeps bus 0x41 from gpu().
    standin_machine machine = with_driver(13000, {gpu("A"), gpu("B"), pascal("C")});
    machine.devices[1].pci_bus = 0x65;
    machine.devices[2].pci_bus = 0x81;
    // The change is applied last, after the bus numbers, so it can alter any device.
    change(&machine);
    return machine;
}

void as_built(standin_machine*) {}
// Makes B, device 1, refuse a context; A stays usable.
void b_prohibited(standin_machine* m) { m->devices[1].compute_mode = cudaComputeModeProhibited; }

struct named_case {
    const char* name;
    void (*change)(standin_machine*);
    const char* visible;  // CUDA_VISIBLE_DEVICES; nullptr: unset
    const char* device;   // after --device cuda:
    const char* timed;    // the device timed, or nullptr when refused
    int index;
    // Compared as the start of what follows "laplace_bench: CUDA device: ".
    const char* refusal;  // the whole <why> starts with "--device cuda:...: "
};

// With CUDA_VISIBLE_DEVICES "1,0", CUDA's device 1 is A, while bus id 0000:41:00.0 still names A.
// Refusals list what CUDA shows: with "2" only C, at 0000:81:00.0, as device 0.
const named_case named_cases[] = {
    {"index", as_built, nullptr, "1", "B", 1, ""},
    {"index_after_visible_devices", as_built, "1,0", "1", "A", 1, ""},
    {"bus_id_as_nvidia_smi_prints_it", as_built, nullptr, "00000000:65:00.0", "B", 1, ""},
    {"bus_id_after_visible_devices", as_built, "1,0", "0000:41:00.0", "A", 1, ""},
    {"index_not_shown", as_built, nullptr, "3", nullptr, 0,
     "--device cuda:3: CUDA shows no device 3; it shows 3 devices: 0 at 0000:41:00.0, 1 at "
     "0000:65:00.0, 2 at 0000:81:00.0 (CUDA's index follows CUDA_DEVICE_ORDER and "
     "CUDA_VISIBLE_DEVICES, not nvidia-smi's numbering; the PCI bus id is the same in both); or "
     "run with --device standin"},
    {"index_hidden_by_visible_devices", as_built, "2", "1", nullptr, 0,
     "--device cuda:1: CUDA shows no device 1; it shows 1 device: 0 at 0000:81:00.0"},
    {"bus_id_not_shown", as_built, nullptr, "0000:99:00.0", nullptr, 0,
     "--device cuda:0000:99:00.0: CUDA shows no device at PCI bus id 0000:99:00.0; it shows 3 "
     "devices"},
    {"prohibited", b_prohibited, nullptr, "1", nullptr, 0,
     "--device cuda:1: cudaSetDevice: cudaErrorDevicesUnavailable (CUDA-capable device(s) is/are "
     "busy or unavailable); the device is prohibited or held by another process; free it or name "
     "another, or run with --device standin"},
    {"without_code", as_built, nullptr, "0000:81:00.0", nullptr, 0,
     "--device cuda:0000:81:00.0: cudaFuncGetAttributes: cudaErrorNoKernelImageForDevice (no "
     "kernel image is available for execution on the device); device 2, C (compute capability "
     "6.1), can run none of this build's code"},
};

class NamedDevice : public standin_fixture::StandinTest,
                    public ::testing::WithParamInterface<named_case> {
protected:
    void TearDown() override {
        // Removed before the base TearDown, so the next case starts with the variable unset.
        ASSERT_EQ(unsetenv("CUDA_VISIBLE_DEVICES"), 0);
        StandinTest::TearDown();
    }
};

// Only the device named is tried: another usable one never stands in for it.
TEST_P(NamedDevice, IsTimedOrRefusedWithExitTwo) {
    const named_case& c = GetParam();
    if (c.visible != nullptr) {
        // Set before probe_devices, so CUDA's numbering follows the list.
        ASSERT_EQ(setenv("CUDA_VISIBLE_DEVICES", c.visible, 1), 0);
    }
    set_machine(three_gpus(c.change));
    device_pick pick;
    std::string complaint;
    ASSERT_TRUE(parse_device_pick(c.device, &pick, &complaint)) << complaint;
    // A single named device gives exactly one outcome, for that device only.
    const std::vector<probe_outcome> outcomes = cuda_standin::probe_devices(pick);
    ASSERT_EQ(outcomes.size(), 1u);
    backend_choice chosen;
    ::testing::internal::CaptureStderr();
    // Called with cuda, not auto, because a named device must either be timed or refused.
    const int status = settle_gpu_backends(device_choice::cuda, pick, outcomes, &chosen);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Neither a timed nor a refused pick leaves a CUDA error pending.
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    if (c.timed == nullptr) {
        EXPECT_EQ(status, 2);
        // The whole refusal follows the fixed prefix, starting with "--device cuda:<text>: ".
        EXPECT_EQ(err.rfind(std::string("laplace_bench: CUDA device: ") + c.refusal, 0), 0u) << err;
        return;
    }
    EXPECT_EQ(status, 0) << err;
    EXPECT_EQ(chosen.device.name, c.timed);
    EXPECT_EQ(chosen.device.index, c.index);
    // A named pick times one device only.
    EXPECT_TRUE(chosen.more_devices.empty());
    int current = -1;
    EXPECT_EQ(cudaGetDevice(&current), cudaSuccess);
    // The device made current is the one at CUDA's index, which after "1,0" is A at index 1.
    EXPECT_EQ(current, c.index);
    EXPECT_TRUE(module_loaded());
}

INSTANTIATE_TEST_SUITE_P(Picks, NamedDevice, ::testing::ValuesIn(named_cases),
                         [](const auto& info) { return std::string(info.param.name); });

struct every_case {
    const char* name;
    void (*change)(standin_machine*);
    int status;
    std::vector<std::string> timed;  // the device, then the more_devices, by name
    // Substrings that must appear somewhere in the captured stderr, in any order.
    std::vector<std::string> notices;
};

// C has no code for this build and so is always left out. B is left out when prohibited. When A
// and B are both prohibited, nothing remains and the run exits 2.
const every_case every_cases[] = {
    {"two_usable_one_without_code",
     as_built,
     0,
     {"A", "B"},
     {"timing CUDA device 0: A", "timing CUDA device 1: B",
      "--device cuda:all: leaving out CUDA device 2, C: cudaFuncGetAttributes: "
      "cudaErrorNoKernelImageForDevice"}},
    {"one_prohibited",
     b_prohibited,
     0,
     {"A"},
     {"timing CUDA device 0: A",
      "--device cuda:all: leaving out CUDA device 1: cudaSetDevice: cudaErrorDevicesUnavailable"}},
    {"none_usable",
     [](standin_machine* m) {
         // With A and B prohibited and C without code, no device can run the passes.
         m->devices[0].compute_mode = cudaComputeModeProhibited;
         m->devices[1].compute_mode = cudaComputeModeProhibited;
     },
     2,
     {},
     {"laplace_bench: CUDA device: --device cuda:all: cudaSetDevice: cudaErrorDevicesUnavailable"}},
};

class EveryDevice : public standin_fixture::StandinTest,
                    public ::testing::WithParamInterface<every_case> {};

// Every device CUDA shows is tried; those that can run the passes are timed,
// the first one left current, the others left out with a notice each.
TEST_P(EveryDevice, TimesEachUsableOne) {
    const every_case& c = GetParam();
    set_machine(three_gpus(c.change));
    device_pick pick;
    std::string complaint;
    // cuda:all tries every device CUDA shows.
    ASSERT_TRUE(parse_device_pick("all", &pick, &complaint));
    const std::vector<probe_outcome> outcomes = cuda_standin::probe_devices(pick);
    // One outcome per device shown, usable or not, so three here.
    EXPECT_EQ(outcomes.size(), 3u);
    backend_choice chosen;
    ::testing::internal::CaptureStderr();
    const int status = settle_gpu_backends(device_choice::cuda, pick, outcomes, &chosen);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, c.status) << err;
    for (const std::string& notice : c.notices)
        EXPECT_NE(err.find(notice), std::string::npos) << notice << "\n" << err;
    // A refused run has no chosen devices to compare.
    if (c.status != 0) return;
    // The first timed device comes from chosen.device and the rest from more_devices, in index
    // order.
    std::vector<std::string> timed = {chosen.device.name};
    for (const device_info& more : chosen.more_devices) timed.push_back(more.name);
    EXPECT_EQ(timed, c.timed);
    int current = -1;
    EXPECT_EQ(cudaGetDevice(&current), cudaSuccess);
    // The first timed device is left current.
    EXPECT_EQ(current, chosen.device.index);
}

INSTANTIATE_TEST_SUITE_P(Machines, EveryDevice, ::testing::ValuesIn(every_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Without a driver or a device the named forms end as plain cuda does.
TEST_F(DeviceProbe, NamedFormsWithoutADriverOrDevice) {
    // The same checks run for an index, "all" and a bus id.
    for (const char* text : {"1", "all", "0000:41:00.0"}) {
        device_pick pick;
        std::string complaint;
        ASSERT_TRUE(parse_device_pick(text, &pick, &complaint));
        // The machine is set again on each pass, because the same iteration switches to the
        // no-device machine afterwards.
        set_machine(with_driver(0, {gpu("A")}));
        std::vector<probe_outcome> outcomes = cuda_standin::probe_devices(pick);
        // Even "all" yields a single outcome when there is no driver.
        ASSERT_EQ(outcomes.size(), 1u) << text;
        EXPECT_EQ(outcomes[0].status, probe_status::no_driver) << text;
        // The refusal starts with the pick as typed, then the reason shared with plain cuda.
        EXPECT_EQ(refusal_text(device_choice::cuda, outcomes[0], pick)
                      .rfind("--device cuda:" + std::string(text) + ": no NVIDIA driver", 0),
                  0u);
        set_machine(with_driver(13000, {}));
        outcomes = cuda_standin::probe_devices(pick);
        ASSERT_EQ(outcomes.size(), 1u) << text;
        // With a driver but no devices, every form reports no_device.
        EXPECT_EQ(outcomes[0].status, probe_status::no_device) << text;
    }
}

// The probe says whether the mapped variant can run: the device maps host
// memory and page-locks it.
TEST_F(DeviceProbe, SaysWhetherHostMemoryMaps) {
    // can_map_host is true only when the device both maps host memory and supports registering it;
    // either one missing gives false.
    for (const auto& [map, register_host, expected] :
         {std::tuple{true, true, true}, std::tuple{false, true, false},
          std::tuple{true, false, false}}) {
        standin_device device = gpu("A");
        device.can_map_host_memory = map;
        device.host_register_supported = register_host;
        set_machine(with_driver(13000, {device}));
        const probe_outcome outcome = cuda_standin::probe_device();
        // Missing either capability does not stop the probe from finding a usable device; it only
        // affects can_map_host.
        ASSERT_EQ(outcome.status, probe_status::usable);
        EXPECT_EQ(outcome.device.can_map_host, expected);
    }
}

}  // namespace
