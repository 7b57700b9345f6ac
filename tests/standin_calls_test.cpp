// Every runtime call of the stand-in in one table: which ones bring up the context and the
// module (the runtime does both lazily), which ones a sticky error stops, and that a fault can
// be injected into each.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "standin/cuda_runtime_standin.h"
#include "standin_fixture.h"

namespace {

using namespace cuda_standin;
using standin_fixture::StandinTest;

// What a probe works on, from its preparation to its call.
struct Scratch {
    // Set by the cudaMalloc probe or by allocate; 64 bytes, so the cudaMemset probe's 64 fits it
    // exactly.
    void* device = nullptr;
    // The host-to-host copy probes copy bytes 32 to 63 onto bytes 0 to 31 of this array, so they
    // need no device memory; register_host registers the whole array.
    unsigned char host[64] = {};
    // Two events, so cudaEventElapsedTime has a start and an end once record_events has recorded
    // both.
    cudaEvent_t events[2] = {};
    cudaStream_t stream = nullptr;
};

int symbol_table[4];  // stands for a __constant__ array

// Only the probes that launch or query this kernel or read symbol_table are marked as loading the
// module.
__global__ void empty_kernel() {}

// A failed ASSERT inside a helper like this returns only from the helper, so the test goes on to
// run its probe.
void allocate(Scratch& s) { ASSERT_EQ(cudaMalloc(&s.device, 64), cudaSuccess); }

void register_host(Scratch& s) {
    ASSERT_EQ(cudaHostRegister(s.host, sizeof s.host, cudaHostRegisterDefault), cudaSuccess);
}

void create_events(Scratch& s) {
    for (cudaEvent_t& event : s.events) {
        ASSERT_EQ(cudaEventCreate(&event), cudaSuccess);
    }
}

// Both events are recorded on the default stream before the wait, so the synchronise and
// elapsed-time probes find them complete.
void record_events(Scratch& s) {
    create_events(s);
    for (cudaEvent_t event : s.events) {
        ASSERT_EQ(cudaEventRecord(event), cudaSuccess);
    }
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);  // the records are queued until then
}

void create_stream(Scratch& s) {
    ASSERT_EQ(cudaStreamCreateWithFlags(&s.stream, cudaStreamNonBlocking), cudaSuccess);
}

// cudaStreamWaitEvent needs a stream and a recorded event, so this prepares both.
void create_stream_and_events(Scratch& s) {
    create_stream(s);
    record_events(s);
}

// One harmless call of one runtime function, after an optional preparation.
struct Probe {
    // Used as the test name and, followed by "=999", as the fault setting in the environment, so
    // it must match the call's own name.
    const char* call;
    bool uses_context;  // brings up the context, and fails with its sticky error
    // True only for the probes that use empty_kernel or symbol_table.
    bool loads_module;
    // Null when the probe needs nothing; any preparation here calls the runtime, so it would bring
    // up the context before the probe ran.
    void (*prepare)(Scratch&);
    // Each run succeeds on a healthy context and can be repeated, which InjectedFault and
    // StickyError rely on when they call it twice.
    cudaError_t (*run)(Scratch&);
};

// The first six probes only read device facts, so they are marked as leaving the context down; all
// others are marked as using it.
const Probe probes[] = {
    {"cudaDriverGetVersion", false, false, nullptr,
     [](Scratch&) {
         int version = 0;
         return cudaDriverGetVersion(&version);
     }},
    {"cudaGetDeviceCount", false, false, nullptr,
     [](Scratch&) {
         int count = 0;
         return cudaGetDeviceCount(&count);
     }},
    {"cudaGetDevice", false, false, nullptr,
     [](Scratch&) {
         int device = -1;
         return cudaGetDevice(&device);
     }},
    {"cudaDeviceGetAttribute", false, false, nullptr,
     [](Scratch&) {
         int mode = -1;
         return cudaDeviceGetAttribute(&mode, cudaDevAttrComputeMode, 0);
     }},
    {"cudaGetDeviceProperties", false, false, nullptr,
     [](Scratch&) {
         cudaDeviceProp prop{};
         return cudaGetDeviceProperties(&prop, 0);
     }},
    {"cudaDeviceGetPCIBusId", false, false, nullptr,
     [](Scratch&) {
         char id[16];
         return cudaDeviceGetPCIBusId(id, sizeof id, 0);
     }},
    {"cudaSetDevice", true, false, nullptr, [](Scratch&) { return cudaSetDevice(0); }},
    {"cudaInitDevice", true, false, nullptr, [](Scratch&) { return cudaInitDevice(0, 0, 0); }},
    {"cudaDeviceSetCacheConfig", true, false, nullptr,
     [](Scratch&) { return cudaDeviceSetCacheConfig(cudaFuncCachePreferShared); }},
    {"cudaMalloc", true, false, nullptr, [](Scratch& s) { return cudaMalloc(&s.device, 64); }},
    {"cudaFree", true, false, nullptr, [](Scratch&) { return cudaFree(nullptr); }},
    {"cudaMemcpy", true, false, nullptr,
     [](Scratch& s) { return cudaMemcpy(s.host, s.host + 32, 32, cudaMemcpyHostToHost); }},
    {"cudaMemset", true, false, allocate, [](Scratch& s) { return cudaMemset(s.device, 0, 64); }},
    {"cudaHostRegister", true, false, nullptr,
     [](Scratch& s) { return cudaHostRegister(s.host, sizeof s.host, cudaHostRegisterDefault); }},
    {"cudaHostUnregister", true, false, register_host,
     [](Scratch& s) { return cudaHostUnregister(s.host); }},
    {"cudaFuncGetAttributes", true, true, nullptr,
     [](Scratch&) {
         cudaFuncAttributes attributes{};
         return cudaFuncGetAttributes(&attributes, empty_kernel);
     }},
    {"cudaLaunchKernel", true, true, nullptr,
     [](Scratch&) { return cudaLaunchKernel(empty_kernel, dim3(1), dim3(1), nullptr); }},
    {"cudaMemcpyFromSymbol", true, true, nullptr,
     [](Scratch& s) { return cudaMemcpyFromSymbol(s.host, symbol_table, sizeof symbol_table); }},
    {"cudaEventCreate", true, false, nullptr,
     [](Scratch& s) { return cudaEventCreate(&s.events[0]); }},
    {"cudaEventRecord", true, false, create_events,
     [](Scratch& s) { return cudaEventRecord(s.events[0]); }},
    {"cudaEventSynchronize", true, false, record_events,
     [](Scratch& s) { return cudaEventSynchronize(s.events[0]); }},
    {"cudaEventElapsedTime", true, false, record_events,
     [](Scratch& s) {
         float ms = 0;
         return cudaEventElapsedTime(&ms, s.events[0], s.events[1]);
     }},
    {"cudaEventDestroy", true, false, create_events,
     [](Scratch& s) { return cudaEventDestroy(s.events[0]); }},
    {"cudaDeviceSynchronize", true, false, nullptr,
     [](Scratch&) { return cudaDeviceSynchronize(); }},
    {"cudaStreamCreateWithFlags", true, false, nullptr,
     [](Scratch& s) { return cudaStreamCreateWithFlags(&s.stream, cudaStreamNonBlocking); }},
    {"cudaStreamDestroy", true, false, create_stream,
     [](Scratch& s) { return cudaStreamDestroy(s.stream); }},
    {"cudaStreamSynchronize", true, false, create_stream,
     [](Scratch& s) { return cudaStreamSynchronize(s.stream); }},
    {"cudaStreamWaitEvent", true, false, create_stream_and_events,
     [](Scratch& s) { return cudaStreamWaitEvent(s.stream, s.events[0], 0); }},
    {"cudaMemcpyAsync", true, false, nullptr,
     [](Scratch& s) {
         return cudaMemcpyAsync(s.host, s.host + 32, 32, cudaMemcpyHostToHost, nullptr);
     }},
};

// FirstCall needs no context before its probe runs, and every preparation would create one, so
// only probes without a preparation are kept.
std::vector<Probe> unprepared_probes() {
    std::vector<Probe> list;
    for (const Probe& probe : probes) {
        if (probe.prepare == nullptr) {
            list.push_back(probe);
        }
    }
    return list;
}

void prepare(const Probe& probe, Scratch& scratch) {
    if (probe.prepare != nullptr) {
        probe.prepare(scratch);
    }
}

// The call names are plain identifiers, as googletest needs its parameter names to be.
std::string probe_name(const ::testing::TestParamInfo<Probe>& info) { return info.param.call; }

class FirstCall : public StandinTest, public ::testing::WithParamInterface<Probe> {};

TEST_P(FirstCall, BringsUpTheContextAndModuleOnlyWhenItNeedsThem) {
    const Probe& probe = GetParam();
    // The fixture has to start each test with no context, or the check on uses_context below would
    // prove nothing.
    ASSERT_FALSE(context_exists());
    Scratch scratch;
    EXPECT_EQ(probe.run(scratch), cudaSuccess);
    EXPECT_EQ(context_exists(), probe.uses_context);
    EXPECT_EQ(module_loaded(), probe.loads_module);
}

INSTANTIATE_TEST_SUITE_P(EveryCall, FirstCall, ::testing::ValuesIn(unprepared_probes()),
                         probe_name);

class InjectedFault : public StandinTest, public ::testing::WithParamInterface<Probe> {};

// Named in the environment as the program's users name it; the call fails without doing
// anything, and the next one works.
TEST_P(InjectedFault, FailsThatCallOnly) {
    const Probe& probe = GetParam();
    Scratch scratch;
    prepare(probe, scratch);
    // Setting the variable alone does nothing; inject_fault_from_env below is what reads it and
    // arms the fault.
    const std::string setting = std::string(probe.call) + "=999";
    ASSERT_EQ(setenv("LAPLACE_BENCH_STANDIN_FAULT", setting.c_str(), 1), 0);
    const char* why = nullptr;
    // On failure why holds the reason, and it is streamed into the failure message.
    EXPECT_TRUE(inject_fault_from_env(&why)) << why;
    // Removed straight after parsing so the setting cannot reach later tests; the fault is already
    // armed.
    ASSERT_EQ(unsetenv("LAPLACE_BENCH_STANDIN_FAULT"), 0);
    // The first run fails with cudaErrorUnknown, an error that does not stick, so the second run
    // succeeding shows the fault was spent on one call.
    EXPECT_EQ(probe.run(scratch), cudaErrorUnknown);
    EXPECT_EQ(probe.run(scratch), cudaSuccess);
}

INSTANTIATE_TEST_SUITE_P(EveryCall, InjectedFault, ::testing::ValuesIn(probes), probe_name);

class StickyError : public StandinTest,
                    public ::testing::WithParamInterface<std::tuple<Probe, cudaError_t>> {};

// A fault of the kinds that corrupt a real context, whether a kernel or an injection raised
// it, stops every call that uses the context; the others still work. The runtime says the
// process must be restarted: a reset keeps the fault, and only a new machine clears it.
TEST_P(StickyError, StopsEveryCallThatUsesTheContextThroughAReset) {
    const auto& [probe, error] = GetParam();
    Scratch scratch;
    prepare(probe, scratch);
    // The synchronise is made to fail with the chosen error, as a faulting kernel would, so every
    // probe sees the same sticky state.
    inject_fault("cudaDeviceSynchronize", 1, error);
    ASSERT_EQ(cudaDeviceSynchronize(), error);
    // Asked twice: unlike the last error, the sticky error is not cleared by being returned.
    EXPECT_EQ(probe.run(scratch), probe.uses_context ? error : cudaSuccess);
    EXPECT_EQ(probe.run(scratch), probe.uses_context ? error : cudaSuccess);
    // A reset reports the error instead of clearing it, and the synchronise after it still fails.
    EXPECT_EQ(cudaDeviceReset(), error);
    EXPECT_EQ(cudaDeviceSynchronize(), error);
    // Only a new machine from the fixture clears the fault.
    standin_fixture::fresh_machine();
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
}

// Every probe is paired with each of the four errors that stick.
INSTANTIATE_TEST_SUITE_P(
    EveryCall, StickyError,
    ::testing::Combine(::testing::ValuesIn(probes),
                       ::testing::Values(cudaErrorIllegalAddress, cudaErrorLaunchTimeout,
                                         cudaErrorAssert, cudaErrorLaunchFailure)),
    [](const auto& info) {
        // Names come out as the call, an underscore, then the error's name, for example
        // "cudaMalloc_cudaErrorAssert".
        return std::string(std::get<0>(info.param).call) + "_" +
               cudaGetErrorName(std::get<1>(info.param));
    });

// Errors that leave the context sound fail their own call only.
TEST_F(StandinTest, NonStickyFaultsDoNotOutliveTheirCall) {
    // Each error fails one synchronise; the next synchronise and cudaFree(nullptr), a call the
    // table marks as using the context, must both succeed.
    for (cudaError_t error : {cudaErrorInvalidValue, cudaErrorMemoryAllocation, cudaErrorNotReady,
                              cudaErrorNotSupported, cudaErrorUnknown}) {
        // Marks any failure in this iteration with the error being tested.
        SCOPED_TRACE(cudaGetErrorName(error));
        inject_fault("cudaDeviceSynchronize", 1, error);
        EXPECT_EQ(cudaDeviceSynchronize(), error);
        EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        EXPECT_EQ(cudaFree(nullptr), cudaSuccess);
    }
}

}  // namespace
