// Events on the stand-in: timing between records, and the runtime's refusals.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "standin/cuda_runtime_standin.h"
#include "standin_fixture.h"

namespace {

using namespace cuda_standin;
using standin_fixture::StandinTest;

// The two-millisecond sleep separates only start from middle, so first must be at least 2.0 ms.
// Middle and end are recorded back to back, so second may be as small as zero. All outputs start
// at -1 so that a call which leaves its result untouched fails the checks below.
TEST_F(StandinTest, ElapsedTimeIsTheTimeBetweenRecords) {
    cudaEvent_t start = nullptr;
    cudaEvent_t middle = nullptr;
    cudaEvent_t end = nullptr;
    ASSERT_EQ(cudaEventCreate(&start), cudaSuccess);
    ASSERT_EQ(cudaEventCreate(&middle), cudaSuccess);
    ASSERT_EQ(cudaEventCreate(&end), cudaSuccess);
    EXPECT_EQ(cudaEventSynchronize(start), cudaSuccess);  // nothing captured yet: complete
    // With no stream given, the event is recorded on the default stream, just as in the explicit
    // nullptr form used for middle.
    ASSERT_EQ(cudaEventRecord(start), cudaSuccess);
    ASSERT_EQ(cudaStreamSynchronize(nullptr), cudaSuccess);  // lands the queued record
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(cudaEventRecord(middle, nullptr), cudaSuccess);
    ASSERT_EQ(cudaEventRecord(end), cudaSuccess);
    ASSERT_EQ(cudaEventSynchronize(end), cudaSuccess);

    float first = -1.0f;
    float second = -1.0f;
    float whole = -1.0f;
    // Starts positive because a result that was never written could not then pass as the negation
    // of whole, which is at least 2 ms.
    float backwards = 1.0f;
    ASSERT_EQ(cudaEventElapsedTime(&first, start, middle), cudaSuccess);
    ASSERT_EQ(cudaEventElapsedTime(&second, middle, end), cudaSuccess);
    ASSERT_EQ(cudaEventElapsedTime(&whole, start, end), cudaSuccess);
    // Swapping the arguments reverses the sign: the later event minus the earlier one gives a
    // negative interval of the same size.
    ASSERT_EQ(cudaEventElapsedTime(&backwards, end, start), cudaSuccess);
    EXPECT_GE(first, 2.0f);
    EXPECT_GE(second, 0.0f);
    EXPECT_GE(whole, first);
    EXPECT_FLOAT_EQ(backwards, -whole);
    for (cudaEvent_t event : {start, middle, end}) {
        EXPECT_EQ(cudaEventDestroy(event), cudaSuccess);
    }
}

// A second record moves the event.
TEST_F(StandinTest, RecordingAgainReplacesTheTime) {
    cudaEvent_t start = nullptr;
    cudaEvent_t end = nullptr;
    ASSERT_EQ(cudaEventCreate(&start), cudaSuccess);
    ASSERT_EQ(cudaEventCreate(&end), cudaSuccess);
    ASSERT_EQ(cudaEventRecord(start), cudaSuccess);
    ASSERT_EQ(cudaEventRecord(end), cudaSuccess);
    ASSERT_EQ(cudaStreamSynchronize(nullptr), cudaSuccess);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Start is now recorded at least 2 ms after end, so the interval from start to end becomes
    // negative.
    ASSERT_EQ(cudaEventRecord(start), cudaSuccess);
    float ms = 0.0f;
    // The new record of start has not yet landed, so the interval cannot be read until the event
    // is synchronised.
    EXPECT_EQ(cudaEventElapsedTime(&ms, start, end), cudaErrorNotReady);  // still queued
    ASSERT_EQ(cudaEventSynchronize(start), cudaSuccess);
    ASSERT_EQ(cudaEventElapsedTime(&ms, start, end), cudaSuccess);
    // Negative because start now follows end by the sleep, not because of any error.
    EXPECT_LT(ms, 0.0f);
}

// A call the runtime must refuse, with its name, the setup and the call itself. The expected error
// must be both the call's return value and what cudaGetLastError reports afterwards.
struct event_misuse {
    const char* name;
    cudaError_t (*misuse)();
    cudaError_t expected;
};

// Creates an event and records it on the default stream. It uses EXPECT, not ASSERT, because it
// returns a value, so a setup failure is reported while the case still runs.
cudaEvent_t recorded_event() {
    cudaEvent_t event = nullptr;
    EXPECT_EQ(cudaEventCreate(&event), cudaSuccess);
    EXPECT_EQ(cudaEventRecord(event), cudaSuccess);
    return event;
}

const event_misuse event_misuses[] = {
    {"elapsed_never_recorded",
     [] {
         cudaEvent_t never = nullptr;
         EXPECT_EQ(cudaEventCreate(&never), cudaSuccess);
         float ms = 0;
         // One event was recorded and the other never was, so the runtime refuses the pair as an
         // invalid handle rather than answering not ready.
         return cudaEventElapsedTime(&ms, recorded_event(), never);
     },
     cudaErrorInvalidResourceHandle},
    {"elapsed_without_result",
     [] {
         cudaEvent_t event = recorded_event();
         return cudaEventElapsedTime(nullptr, event, event);
     },
     cudaErrorInvalidValue},
    {"record_destroyed",
     [] {
         cudaEvent_t event = recorded_event();
         EXPECT_EQ(cudaEventDestroy(event), cudaSuccess);
         return cudaEventRecord(event);
     },
     cudaErrorInvalidResourceHandle},
    {"destroy_twice",
     [] {
         cudaEvent_t event = recorded_event();
         EXPECT_EQ(cudaEventDestroy(event), cudaSuccess);
         return cudaEventDestroy(event);
     },
     cudaErrorInvalidResourceHandle},
    {"record_after_reset",
     [] {
         cudaEvent_t event = recorded_event();
         // The device reset invalidates every event created before it, so later calls on that
         // handle are refused.
         EXPECT_EQ(cudaDeviceReset(), cudaSuccess);
         return cudaEventRecord(event);
     },
     cudaErrorInvalidResourceHandle},
    {"elapsed_after_reset",
     [] {
         cudaEvent_t start = recorded_event();
         cudaEvent_t end = recorded_event();
         EXPECT_EQ(cudaDeviceReset(), cudaSuccess);
         float ms = 0;
         return cudaEventElapsedTime(&ms, start, end);
     },
     cudaErrorInvalidResourceHandle},
    {"synchronize_after_reset",
     [] {
         cudaEvent_t event = recorded_event();
         EXPECT_EQ(cudaDeviceReset(), cudaSuccess);
         return cudaEventSynchronize(event);
     },
     cudaErrorInvalidResourceHandle},
    {"synchronize_null", [] { return cudaEventSynchronize(nullptr); },
     cudaErrorInvalidResourceHandle},
    {"record_on_unknown_stream",
     [] {
         cudaEvent_t event = recorded_event();
         // The address of a static int serves as a stream handle the runtime never issued.
         static int not_a_stream;
         return cudaEventRecord(event, reinterpret_cast<cudaStream_t>(&not_a_stream));
     },
     cudaErrorInvalidResourceHandle},
    {"create_without_result", [] { return cudaEventCreate(nullptr); }, cudaErrorInvalidValue},
};

class EventMisuse : public StandinTest, public ::testing::WithParamInterface<event_misuse> {};

TEST_P(EventMisuse, FailsAsTheRuntimeDoes) {
    const event_misuse& c = GetParam();
    // Checks the return value and the last error separately, so a refusal that is returned but not
    // recorded as the last error still fails.
    EXPECT_EQ(c.misuse(), c.expected);
    EXPECT_EQ(cudaGetLastError(), c.expected);
}

// Each case is named by its name field, which uses only letters and underscores, as gtest test
// names require.
INSTANTIATE_TEST_SUITE_P(Cases, EventMisuse, ::testing::ValuesIn(event_misuses),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
