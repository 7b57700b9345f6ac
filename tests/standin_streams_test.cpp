// Streams on the stand-in: their work runs asynchronously and in order, events order it across
// streams, the legacy default stream waits for blocking streams only, and faults of
// asynchronous work surface at a later call. A delayed upload makes every ordering visible.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "standin/cuda_runtime_standin.h"
#include "standin_fixture.h"

namespace {

using namespace cuda_standin;

// Long enough that no worker reaches a copy queued behind the delayed one before it lands,
// however loaded the machine.
constexpr unsigned upload_delay_ms = 300;
constexpr size_t block_bytes = 256;

// A device block, and host buffers page-locked as the streamed pass uses them.
class StreamsTest : public standin_fixture::StandinTest {
protected:
    void SetUp() override {
        StandinTest::SetUp();
        source.fill(7);
        ASSERT_EQ(cudaMalloc(&device, block_bytes), cudaSuccess);
        ASSERT_EQ(cudaHostRegister(source.data(), block_bytes, cudaHostRegisterDefault),
                  cudaSuccess);
        ASSERT_EQ(cudaHostRegister(result.data(), block_bytes, cudaHostRegisterDefault),
                  cudaSuccess);
    }
    void TearDown() override {
        delay_next_upload(0);
        drop_waits(dropped_wait::none);
        StandinTest::TearDown();
    }

    // The block's bytes as a legacy copy, which waits for blocking streams only, finds them.
    unsigned char first_byte_now() {
        unsigned char byte = 0;
        EXPECT_EQ(cudaMemcpy(&byte, device, 1, cudaMemcpyDeviceToHost), cudaSuccess);
        return byte;
    }

    unsigned char* device = nullptr;
    // On pages of their own: the driver page-locks whole pages.
    alignas(4096) std::array<unsigned char, block_bytes> source{};
    alignas(4096) std::array<unsigned char, block_bytes> result{};
};

// Work on the legacy default stream is queued, not done, when the call returns: the device runs
// it when it gets to it. What forces it lands it; an elapsed time forces nothing.
struct forcing_case {
    const char* name;
    cudaError_t (*call)(cudaEvent_t recorded);
    cudaError_t answer;  // while the memset is queued
    bool lands;
};

class LegacyQueue : public StreamsTest, public ::testing::WithParamInterface<forcing_case> {};

TEST_P(LegacyQueue, RunsOnlyWhenACallForcesIt) {
    const forcing_case c = GetParam();
    cudaEvent_t start = nullptr;
    cudaEvent_t recorded = nullptr;
    ASSERT_EQ(cudaEventCreate(&start), cudaSuccess);
    ASSERT_EQ(cudaEventCreate(&recorded), cudaSuccess);
    ASSERT_EQ(cudaEventRecord(start, nullptr), cudaSuccess);
    ASSERT_EQ(cudaEventSynchronize(start), cudaSuccess);
    ASSERT_EQ(cudaMemset(device, 9, block_bytes), cudaSuccess);
    ASSERT_EQ(cudaEventRecord(recorded, nullptr), cudaSuccess);
    EXPECT_EQ(device[0], device_poison);  // the stand-in's device memory is host memory
    EXPECT_EQ(c.call(recorded), c.answer);
    EXPECT_EQ(device[0], c.lands ? 9 : device_poison);
    EXPECT_EQ(first_byte_now(), 9);  // a synchronous copy orders after it
    float ms = 0;
    EXPECT_EQ(cudaEventElapsedTime(&ms, start, recorded), cudaSuccess);
    EXPECT_EQ(cudaEventDestroy(start), cudaSuccess);
    EXPECT_EQ(cudaEventDestroy(recorded), cudaSuccess);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, LegacyQueue,
    ::testing::Values(
        forcing_case{"elapsed_time",
                     [](cudaEvent_t e) {
                         float ms = 0;
                         return cudaEventElapsedTime(&ms, e, e);
                     },
                     cudaErrorNotReady, false},
        forcing_case{"event_synchronize", [](cudaEvent_t e) { return cudaEventSynchronize(e); },
                     cudaSuccess, true},
        forcing_case{"stream_synchronize",
                     [](cudaEvent_t) { return cudaStreamSynchronize(nullptr); }, cudaSuccess,
                     true},
        forcing_case{"device_synchronize", [](cudaEvent_t) { return cudaDeviceSynchronize(); },
                     cudaSuccess, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StreamsTest, CopiesReturnBeforeTheyRunAndRunInOrder) {
    cudaStream_t stream = nullptr;
    ASSERT_EQ(cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking), cudaSuccess);
    delay_next_upload(upload_delay_ms);
    ASSERT_EQ(cudaMemcpyAsync(device, source.data(), block_bytes, cudaMemcpyHostToDevice, stream),
              cudaSuccess);
    ASSERT_EQ(cudaMemcpyAsync(result.data(), device, block_bytes, cudaMemcpyDeviceToHost, stream),
              cudaSuccess);
    EXPECT_EQ(first_byte_now(), device_poison);  // the non-blocking stream is not waited for
    ASSERT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
    EXPECT_EQ(result, source);  // the download came after the upload
    EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
}

// The legacy default stream waits for blocking streams' work, not for non-blocking ones'.
struct legacy_case {
    const char* name;
    unsigned flags;
    bool legacy_waits;
};

class LegacyStream : public StreamsTest, public ::testing::WithParamInterface<legacy_case> {};

TEST_P(LegacyStream, WaitsForBlockingStreamsOnly) {
    const legacy_case c = GetParam();
    cudaStream_t stream = nullptr;
    ASSERT_EQ(cudaStreamCreateWithFlags(&stream, c.flags), cudaSuccess);
    delay_next_upload(upload_delay_ms);
    ASSERT_EQ(cudaMemcpyAsync(device, source.data(), block_bytes, cudaMemcpyHostToDevice, stream),
              cudaSuccess);
    EXPECT_EQ(first_byte_now(), c.legacy_waits ? 7 : device_poison);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(first_byte_now(), 7);
}

INSTANTIATE_TEST_SUITE_P(Flags, LegacyStream,
                         ::testing::Values(legacy_case{"blocking", 0, true},
                                           legacy_case{"non_blocking", cudaStreamNonBlocking,
                                                       false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A download on one stream after an upload on another: the event wait orders them; dropped,
// the download reads what the block held before.
struct wait_case {
    const char* name;
    dropped_wait dropped;
    bool ordered;
};

class CrossStreamWait : public StreamsTest, public ::testing::WithParamInterface<wait_case> {};

TEST_P(CrossStreamWait, OrdersWorkOnTwoStreams) {
    const wait_case c = GetParam();
    cudaStream_t up = nullptr;
    cudaStream_t down = nullptr;
    cudaEvent_t uploaded = nullptr;
    ASSERT_EQ(cudaStreamCreateWithFlags(&up, cudaStreamNonBlocking), cudaSuccess);
    ASSERT_EQ(cudaStreamCreateWithFlags(&down, cudaStreamNonBlocking), cudaSuccess);
    ASSERT_EQ(cudaEventCreate(&uploaded), cudaSuccess);
    drop_waits(c.dropped);
    delay_next_upload(upload_delay_ms);
    ASSERT_EQ(cudaMemcpyAsync(device, source.data(), block_bytes, cudaMemcpyHostToDevice, up),
              cudaSuccess);
    ASSERT_EQ(cudaEventRecord(uploaded, up), cudaSuccess);
    float ms = 0;
    EXPECT_EQ(cudaEventElapsedTime(&ms, uploaded, uploaded), cudaErrorNotReady);
    ASSERT_EQ(cudaStreamWaitEvent(down, uploaded, 0), cudaSuccess);
    ASSERT_EQ(cudaMemcpyAsync(result.data(), device, block_bytes, cudaMemcpyDeviceToHost, down),
              cudaSuccess);
    ASSERT_EQ(cudaStreamSynchronize(down), cudaSuccess);
    EXPECT_EQ(result[0], c.ordered ? 7 : device_poison);
    ASSERT_EQ(cudaEventSynchronize(uploaded), cudaSuccess);
}

INSTANTIATE_TEST_SUITE_P(Waits, CrossStreamWait,
                         ::testing::Values(wait_case{"kept", dropped_wait::none, true},
                                           wait_case{"dropped", dropped_wait::stream_waits, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// With synchronisations dropped the calls return at once, and events are still pending.
TEST_F(StreamsTest, DroppedSynchronisationLeavesWorkRunning) {
    cudaStream_t stream = nullptr;
    cudaEvent_t start = nullptr;
    cudaEvent_t end = nullptr;
    ASSERT_EQ(cudaStreamCreateWithFlags(&stream, 0), cudaSuccess);
    ASSERT_EQ(cudaEventCreate(&start), cudaSuccess);
    ASSERT_EQ(cudaEventCreate(&end), cudaSuccess);
    drop_waits(dropped_wait::synchronisations);
    delay_next_upload(upload_delay_ms);
    ASSERT_EQ(cudaEventRecord(start, stream), cudaSuccess);
    ASSERT_EQ(cudaMemcpyAsync(device, source.data(), block_bytes, cudaMemcpyHostToDevice, stream),
              cudaSuccess);
    ASSERT_EQ(cudaEventRecord(end, stream), cudaSuccess);
    EXPECT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
    EXPECT_EQ(cudaEventSynchronize(end), cudaErrorNotReady);
    float ms = 0.0f;
    EXPECT_EQ(cudaEventElapsedTime(&ms, start, end), cudaErrorNotReady);
    drop_waits(dropped_wait::none);
    ASSERT_EQ(cudaEventSynchronize(end), cudaSuccess);
    ASSERT_EQ(cudaEventElapsedTime(&ms, start, end), cudaSuccess);
    EXPECT_GE(ms, static_cast<float>(upload_delay_ms) * 0.9f);
}

// From pageable memory the call returns only once the copy is done; from page-locked memory it
// returns before.
struct host_memory_case {
    const char* name;
    bool page_locked;
};

class AsyncCopyFrom : public StreamsTest, public ::testing::WithParamInterface<host_memory_case> {};

TEST_P(AsyncCopyFrom, ReturnsOnceDoneOnlyFromPageableMemory) {
    const host_memory_case c = GetParam();
    std::array<unsigned char, block_bytes> pageable{};
    pageable.fill(7);
    const unsigned char* from = c.page_locked ? source.data() : pageable.data();
    cudaStream_t stream = nullptr;
    ASSERT_EQ(cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking), cudaSuccess);
    delay_next_upload(upload_delay_ms);
    ASSERT_EQ(cudaMemcpyAsync(device, from, block_bytes, cudaMemcpyHostToDevice, stream),
              cudaSuccess);
    EXPECT_EQ(first_byte_now(), c.page_locked ? device_poison : 7);
    EXPECT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
}

INSTANTIATE_TEST_SUITE_P(Host, AsyncCopyFrom,
                         ::testing::Values(host_memory_case{"page_locked", true},
                                           host_memory_case{"pageable", false}),
                         [](const auto& info) { return std::string(info.param.name); });

__global__ void write_one(unsigned char* data) { data[threadIdx.x] = 1; }

__constant__ unsigned char constant_byte;

// A kernel on a stream handed a host pointer launches fine; the fault shows at the next
// synchronisation and sticks, through a reset, until the process ends (a fresh machine here).
TEST_F(StreamsTest, AsynchronousFaultSurfacesLaterAndSticks) {
    cudaStream_t stream = nullptr;
    ASSERT_EQ(cudaStreamCreateWithFlags(&stream, 0), cudaSuccess);
    unsigned char* host = result.data();
    void* args[] = {&host};
    EXPECT_EQ(cudaLaunchKernel(write_one, dim3(1), dim3(4), args, 0, stream), cudaSuccess);
    EXPECT_EQ(cudaStreamSynchronize(stream), cudaErrorIllegalAddress);
    EXPECT_EQ(cudaGetLastError(), cudaErrorIllegalAddress);
    EXPECT_EQ(cudaMalloc(&host, 1), cudaErrorIllegalAddress);
    EXPECT_EQ(result[0], 0);  // the kernel never wrote host memory
    EXPECT_EQ(cudaDeviceReset(), cudaErrorIllegalAddress);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorIllegalAddress);
    standin_fixture::fresh_machine();
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
}

// What a call on the legacy default stream may touch.
struct legacy_targets {
    unsigned char* device;
    unsigned char* host;
    cudaEvent_t event;
};

// A call on the legacy default stream after a blocking stream's faulting kernel. One that
// waits fails with the fault, does nothing, and keeps the fault as the thread's last error; one
// that only queues work returns before the fault, as on a device, and its work never runs: the
// fault shows at the next synchronisation.
struct blocking_call_case {
    const char* name;
    cudaError_t (*call)(const legacy_targets&);
    bool queues = false;
};

class CallAfterFault : public StreamsTest,
                       public ::testing::WithParamInterface<blocking_call_case> {};

TEST_P(CallAfterFault, FailsWithTheFaultOfTheWorkItWaitedFor) {
    cudaStream_t stream = nullptr;
    legacy_targets targets{device, result.data(), nullptr};
    ASSERT_EQ(cudaStreamCreateWithFlags(&stream, 0), cudaSuccess);
    ASSERT_EQ(cudaEventCreate(&targets.event), cudaSuccess);
    // The upload holds the stream back, so the kernel faults only once the call has begun.
    delay_next_upload(upload_delay_ms);
    ASSERT_EQ(cudaMemcpyAsync(device, source.data(), block_bytes, cudaMemcpyHostToDevice, stream),
              cudaSuccess);
    unsigned char* host = result.data();
    void* args[] = {&host};
    ASSERT_EQ(cudaLaunchKernel(write_one, dim3(1), dim3(4), args, 0, stream), cudaSuccess);
    const bool queues = GetParam().queues;
    EXPECT_EQ(GetParam().call(targets), queues ? cudaSuccess : cudaErrorIllegalAddress);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorIllegalAddress);
    EXPECT_EQ(cudaGetLastError(), cudaErrorIllegalAddress);
    EXPECT_EQ(result[0], 0);  // neither the kernel nor the call wrote host memory
    EXPECT_EQ(device[0], 7);  // the upload landed; nothing after it wrote
}

INSTANTIATE_TEST_SUITE_P(
    LegacyStream, CallAfterFault,
    ::testing::Values(
        blocking_call_case{"memcpy",
                           [](const legacy_targets& t) {
                               return cudaMemcpy(t.host, t.device, block_bytes,
                                                 cudaMemcpyDeviceToHost);
                           }},
        blocking_call_case{"memcpy_async",
                           [](const legacy_targets& t) {
                               return cudaMemcpyAsync(t.host, t.device, block_bytes,
                                                      cudaMemcpyDeviceToHost, nullptr);
                           },
                           true},
        blocking_call_case{
            "memset", [](const legacy_targets& t) { return cudaMemset(t.device, 1, block_bytes); },
            true},
        blocking_call_case{"free", [](const legacy_targets& t) { return cudaFree(t.device); }},
        blocking_call_case{"launch",
                           [](const legacy_targets& t) {
                               unsigned char* data = t.device;
                               void* args[] = {&data};
                               return cudaLaunchKernel(write_one, dim3(1), dim3(4), args);
                           },
                           true},
        blocking_call_case{"event_record",
                           [](const legacy_targets& t) { return cudaEventRecord(t.event); },
                           true},
        blocking_call_case{
            "symbol_copy",
            [](const legacy_targets& t) { return cudaMemcpyFromSymbol(t.host, constant_byte, 1); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StreamsTest, KernelOnAStreamRunsThere) {
    cudaStream_t stream = nullptr;
    ASSERT_EQ(cudaStreamCreateWithFlags(&stream, 0), cudaSuccess);
    void* args[] = {&device};
    delay_next_upload(upload_delay_ms);
    ASSERT_EQ(cudaMemcpyAsync(device, source.data(), block_bytes, cudaMemcpyHostToDevice, stream),
              cudaSuccess);
    ASSERT_EQ(cudaLaunchKernel(write_one, dim3(1), dim3(4), args, 0, stream), cudaSuccess);
    ASSERT_EQ(cudaMemcpyAsync(result.data(), device, block_bytes, cudaMemcpyDeviceToHost, stream),
              cudaSuccess);
    ASSERT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
    EXPECT_EQ(result[3], 1);  // after the upload, in order
    EXPECT_EQ(result[4], 7);
}

// Handles the runtime refuses: a destroyed stream, one a reset destroyed, unknown flags.
TEST_F(StreamsTest, RefusedHandlesAndFlags) {
    cudaStream_t stream = nullptr;
    cudaEvent_t event = nullptr;
    EXPECT_EQ(cudaStreamCreateWithFlags(&stream, 0x4), cudaErrorInvalidValue);
    EXPECT_EQ(cudaStreamCreateWithFlags(nullptr, 0), cudaErrorInvalidValue);
    ASSERT_EQ(cudaStreamCreateWithFlags(&stream, 0), cudaSuccess);
    ASSERT_EQ(cudaEventCreate(&event), cudaSuccess);
    EXPECT_EQ(cudaStreamWaitEvent(stream, event, 0x2), cudaErrorInvalidValue);
    EXPECT_EQ(cudaStreamWaitEvent(stream, event, 0), cudaSuccess);  // never recorded: no wait
    ASSERT_EQ(cudaStreamDestroy(stream), cudaSuccess);
    EXPECT_EQ(cudaStreamDestroy(stream), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaStreamSynchronize(stream), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaEventRecord(event, stream), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaMemcpyAsync(device, source.data(), 1, cudaMemcpyHostToDevice, stream),
              cudaErrorInvalidResourceHandle);
    ASSERT_EQ(cudaStreamCreateWithFlags(&stream, 0), cudaSuccess);
    ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
    EXPECT_EQ(cudaStreamSynchronize(stream), cudaErrorInvalidResourceHandle);
}

// A device reset waits for the streams' work before it unmaps the memory that work uses.
TEST_F(StreamsTest, ResetFinishesQueuedWorkFirst) {
    cudaStream_t stream = nullptr;
    ASSERT_EQ(cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking), cudaSuccess);
    delay_next_upload(upload_delay_ms);
    ASSERT_EQ(cudaMemcpyAsync(device, source.data(), block_bytes, cudaMemcpyHostToDevice, stream),
              cudaSuccess);
    ASSERT_EQ(cudaMemcpyAsync(result.data(), device, block_bytes, cudaMemcpyDeviceToHost, stream),
              cudaSuccess);
    ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
    EXPECT_EQ(result, source);
}

}  // namespace
