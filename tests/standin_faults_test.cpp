// Injected runtime faults: only the chosen occurrence fails, and the environment setting is
// parsed strictly.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "standin/cuda_runtime_standin.h"
#include "standin_fixture.h"

namespace {

using namespace cuda_standin;
using standin_fixture::StandinTest;

TEST_F(StandinTest, InjectedFaultHitsOnlyTheChosenOccurrence) {
    unsigned char a[4] = {1, 2, 3, 4};
    unsigned char b[4] = {};
    // Arms only the second cudaMemcpy call from now on, so the first and third calls still
    // succeed.
    inject_fault("cudaMemcpy", 2, cudaErrorUnknown);
    EXPECT_EQ(cudaMemcpy(b, a, 1, cudaMemcpyHostToHost), cudaSuccess);
    EXPECT_EQ(cudaMemcpy(b + 1, a + 1, 1, cudaMemcpyHostToHost), cudaErrorUnknown);
    EXPECT_EQ(cudaGetLastError(), cudaErrorUnknown);
    EXPECT_EQ(b[1], 0);  // the failing call did nothing
    EXPECT_EQ(cudaMemcpy(b + 2, a + 2, 1, cudaMemcpyHostToHost), cudaSuccess);

    // Points at itself, so the check below can show that the failing cudaMalloc left its output
    // untouched.
    void* device = &device;
    inject_fault("cudaMalloc", 1, cudaErrorMemoryAllocation);
    EXPECT_EQ(cudaMalloc(&device, 16), cudaErrorMemoryAllocation);
    EXPECT_EQ(device, &device);
    // The injected failure allocates nothing, so the count of live device allocations stays at
    // zero.
    EXPECT_EQ(live_device_allocations(), 0u);

    // This fault is cleared before it fires, so the synchronise that follows must succeed.
    inject_fault("cudaDeviceSynchronize", 1, cudaErrorUnknown);
    clear_faults();
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
}

// A harmless call of each runtime function the environment cases name.
cudaError_t probe(const std::string& call) {
    if (call == "cudaMemcpy") {
        unsigned char a = 1, b = 0;
        return cudaMemcpy(&b, &a, 1, cudaMemcpyHostToHost);
    }
    // The allocation is freed so that repeated probes leave nothing live. When a fault makes
    // cudaMalloc fail, device stays null, and freeing null is still expected to succeed.
    if (call == "cudaMalloc") {
        void* device = nullptr;
        const cudaError_t status = cudaMalloc(&device, 16);
        EXPECT_EQ(cudaFree(device), cudaSuccess);
        return status;
    }
    // Any other name falls back to cudaDeviceSynchronize.
    return cudaDeviceSynchronize();
}

// The setting has the form call, then optionally #occurrence, then optionally =error. Occurrence
// defaults to 1, and the error defaults to one chosen per call, such as cudaErrorMemoryAllocation
// for cudaMalloc. A given number is used as the error: 999 gives cudaErrorUnknown. The setting is
// refused for unknown calls, for cudaGetLastError, for a zero, empty, negative, repeated or
// overflowing occurrence, and for errors that are zero, out of range or not numeric.
// cudaMalloc=corrupt is refused, while cudaMemcpy=corrupt is accepted in the next test.
TEST_F(StandinTest, FaultFromEnvironment) {
    const struct {
        const char* value;  // nullptr: unset
        bool accepted;
        const char* call;
        unsigned occurrence;
        cudaError_t error;
    } cases[] = {
        {nullptr, true, nullptr, 0, cudaSuccess},
        {"cudaMemcpy#2=1", true, "cudaMemcpy", 2, cudaErrorInvalidValue},
        {"cudaMalloc", true, "cudaMalloc", 1, cudaErrorMemoryAllocation},
        {"cudaMemcpy", true, "cudaMemcpy", 1, cudaErrorInvalidValue},
        {"cudaDeviceSynchronize=999", true, "cudaDeviceSynchronize", 1, cudaErrorUnknown},
        {"cudaMalloc#3", true, "cudaMalloc", 3, cudaErrorMemoryAllocation},
        {"", true, nullptr, 0, cudaSuccess},  // an empty setting is none
        {"cudaMemcpyy", false, nullptr, 0, cudaSuccess},
        {"cudaGetLastError", false, nullptr, 0, cudaSuccess},
        {"cudaMemcpy#0", false, nullptr, 0, cudaSuccess},
        {"cudaMemcpy#", false, nullptr, 0, cudaSuccess},
        {"cudaMemcpy#2#3", false, nullptr, 0, cudaSuccess},
        {"cudaMemcpy#-1", false, nullptr, 0, cudaSuccess},
        {"cudaMemcpy=abc", false, nullptr, 0, cudaSuccess},
        {"cudaMemcpy=0", false, nullptr, 0, cudaSuccess},
        {"cudaMemcpy=5000", false, nullptr, 0, cudaSuccess},
        {"cudaMemcpy#99999999999=1", false, nullptr, 0, cudaSuccess},
        {"cudaMalloc=corrupt", false, nullptr, 0, cudaSuccess},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value != nullptr ? c.value : "(unset)");
        // Clearing first keeps a fault left from the previous case out of this one.
        clear_faults();
        if (c.value != nullptr) {
            ASSERT_EQ(setenv("LAPLACE_BENCH_STANDIN_FAULT", c.value, 1), 0);
        } else {
            ASSERT_EQ(unsetenv("LAPLACE_BENCH_STANDIN_FAULT"), 0);
        }
        const char* why = nullptr;
        // A refused setting must always explain itself with a non-empty reason.
        EXPECT_EQ(inject_fault_from_env(&why), c.accepted);
        if (!c.accepted) {
            ASSERT_NE(why, nullptr);
            EXPECT_STRNE(why, "");
        }
        if (c.call != nullptr) {
            // Earlier occurrences must pass. For example, cudaMalloc#3 makes two successful
            // probes, and only the third returns cudaErrorMemoryAllocation.
            for (unsigned i = 1; i < c.occurrence; ++i) {
                EXPECT_EQ(probe(c.call), cudaSuccess);
            }
            EXPECT_EQ(probe(c.call), c.error);
        }
        // Nothing (else) is armed.
        EXPECT_EQ(probe("cudaMemcpy"), cudaSuccess);
        // After its one firing the fault is spent, and a refused setting armed nothing, so every
        // probe here succeeds.
        EXPECT_EQ(probe("cudaMalloc"), cudaSuccess);
        EXPECT_EQ(probe("cudaDeviceSynchronize"), cudaSuccess);
    }
    // The fixture resets only CUDA_VISIBLE_DEVICES, so this variable is unset here to keep it from
    // reaching later tests.
    ASSERT_EQ(unsetenv("LAPLACE_BENCH_STANDIN_FAULT"), 0);
}

// A corrupting fault lets its call succeed with the middle byte of the copy flipped, once.
TEST_F(StandinTest, CorruptingFaultFlipsTheMiddleByteOfOneCopy) {
    clear_faults();
    ASSERT_EQ(setenv("LAPLACE_BENCH_STANDIN_FAULT", "cudaMemcpy#2=corrupt", 1), 0);
    const char* why = nullptr;
    ASSERT_TRUE(inject_fault_from_env(&why));
    // The fault is armed once the setting is read, so the variable can be removed before the
    // copies run.
    ASSERT_EQ(unsetenv("LAPLACE_BENCH_STANDIN_FAULT"), 0);
    const unsigned char source[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    for (int copy = 1; copy <= 3; ++copy) {
        unsigned char copied[9] = {};
        ASSERT_EQ(cudaMemcpy(copied, source, sizeof copied, cudaMemcpyHostToHost), cudaSuccess);
        for (size_t i = 0; i < sizeof copied; ++i) {
            // Byte 4 is the middle of nine. On the second copy it must hold 5 ^ 0xFF, which is
            // 250, while every other byte, and all of copies 1 and 3, match the source.
            EXPECT_EQ(copied[i], copy == 2 && i == 4 ? (5 ^ 0xFF) : source[i])
                << "copy " << copy << " byte " << i;
        }
    }
    std::string description;
    // A corrupting fault that has fired counts as fired, so nothing is reported.
    EXPECT_FALSE(unfired_fault(&description)) << description;
}

// A fault the calls never reach is reported with how far they got; one that fired, or none at
// all, is not.
TEST_F(StandinTest, UnfiredFaultIsReported) {
    // A fault is reported only when its occurrence exceeds the calls made. The message names the
    // call and the occurrence, then says "no such call", "1 such call" or "N such calls" to match
    // the count.
    const struct {
        const char* call;
        unsigned occurrence;
        int memcpy_calls;
        const char* description;  // nullptr: nothing unfired
    } cases[] = {
        {"cudaLaunchKernel", 1, 2, "cudaLaunchKernel#1 never fired: the run made no such call"},
        {"cudaMemcpy", 99, 1, "cudaMemcpy#99 never fired: the run made 1 such call"},
        {"cudaMemcpy", 4, 3, "cudaMemcpy#4 never fired: the run made 3 such calls"},
        {"cudaMemcpy", 2, 2, nullptr},
        {"cudaMemcpy", 1, 3, nullptr},
        {nullptr, 0, 1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description != nullptr ? c.description : "fired or none");
        clear_faults();
        if (c.call != nullptr) {
            inject_fault(c.call, c.occurrence, cudaErrorUnknown);
        }
        for (int i = 0; i < c.memcpy_calls; ++i) {
            static_cast<void>(probe("cudaMemcpy"));
        }
        // The sentinel shows that unfired_fault leaves the description untouched when it returns
        // false.
        std::string description = "untouched";
        EXPECT_EQ(unfired_fault(&description), c.description != nullptr);
        EXPECT_EQ(description, c.description != nullptr ? c.description : "untouched");
    }
    // Leaves no fault armed after the last case.
    clear_faults();
}

}  // namespace
