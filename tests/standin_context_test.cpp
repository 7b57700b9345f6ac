// Context life on the stand-in: the last error, what a reset drops, the module coming and going
// with the context, and contexts on more than one device.
#include <gtest/gtest.h>

#include <vector>

#include "standin/cuda_runtime_standin.h"
#include "standin_fixture.h"

namespace {

using namespace cuda_standin;
using standin_fixture::StandinTest;

int symbol_table[4];  // stands for a __constant__ array

__global__ void empty_kernel() {}

TEST_F(StandinTest, LastErrorIsKeptUntilRead) {
    int host = 0;
    ASSERT_EQ(cudaFree(&host), cudaErrorInvalidValue);
    EXPECT_EQ(cudaFree(nullptr), cudaSuccess);  // success leaves it in place
    EXPECT_EQ(cudaPeekAtLastError(), cudaErrorInvalidValue);
    EXPECT_EQ(cudaPeekAtLastError(), cudaErrorInvalidValue);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

TEST_F(StandinTest, ResetDropsAllocationsRegistrationsAndErrors) {
    std::vector<unsigned char> host(64);
    void* device[3] = {};
    for (void*& d : device) {
        ASSERT_EQ(cudaMalloc(&d, 100), cudaSuccess);
    }
    ASSERT_EQ(cudaHostRegister(host.data(), host.size(), cudaHostRegisterDefault), cudaSuccess);
    ASSERT_EQ(cudaFree(host.data()), cudaErrorInvalidValue);
    ASSERT_EQ(live_device_allocations(), 3u);

    ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
    EXPECT_FALSE(context_exists());
    EXPECT_EQ(live_device_allocations(), 0u);
    EXPECT_EQ(cudaPeekAtLastError(), cudaSuccess);
    EXPECT_EQ(cudaFree(device[0]), cudaErrorInvalidValue);
    EXPECT_TRUE(context_exists());  // a new one, for the call above
    EXPECT_EQ(cudaHostUnregister(host.data()), cudaErrorHostMemoryNotRegistered);
    EXPECT_EQ(cudaHostRegister(host.data(), host.size(), cudaHostRegisterDefault), cudaSuccess);
}

TEST_F(StandinTest, ModuleGoesWithTheContextAndComesBackAtTheNextHandle) {
    ASSERT_EQ(cudaLaunchKernel(empty_kernel, dim3(1), dim3(1), nullptr), cudaSuccess);
    ASSERT_TRUE(module_loaded());
    ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
    EXPECT_FALSE(module_loaded());
    EXPECT_FALSE(context_exists());
    void* device = nullptr;
    ASSERT_EQ(cudaMalloc(&device, 16), cudaSuccess);
    EXPECT_TRUE(context_exists());
    EXPECT_FALSE(module_loaded());
    int values[4] = {};
    ASSERT_EQ(cudaMemcpyFromSymbol(values, symbol_table, sizeof values), cudaSuccess);
    EXPECT_TRUE(module_loaded());
}

// Every use of a kernel or symbol loads the module, so each fails as the
// runtime's do on a device the module has no code for; the error does not
// stick, and the module stays unloaded.
TEST_F(StandinTest, ModuleWithoutCodeForTheDeviceFailsEveryHandle) {
    standin_machine machine = default_machine();
    machine.devices[0].major = 6;
    machine.devices[0].minor = 1;
    standin_fixture::fresh_machine(machine);
    cudaFuncAttributes attributes{};
    EXPECT_EQ(cudaFuncGetAttributes(&attributes, empty_kernel), cudaErrorNoKernelImageForDevice);
    EXPECT_EQ(cudaLaunchKernel(empty_kernel, dim3(1), dim3(1), nullptr),
              cudaErrorNoKernelImageForDevice);
    int values[4] = {};
    EXPECT_EQ(cudaMemcpyFromSymbol(values, symbol_table, sizeof values),
              cudaErrorNoKernelImageForDevice);
    EXPECT_FALSE(module_loaded());
    void* device = nullptr;
    EXPECT_EQ(cudaMalloc(&device, 16), cudaSuccess);
    EXPECT_EQ(cudaFree(device), cudaSuccess);
}

// A reset with no context leaves none behind.
TEST_F(StandinTest, ResetOfAnUntouchedDeviceCreatesNoContext) {
    ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
    EXPECT_FALSE(context_exists());
}

standin_machine two_devices() {
    standin_machine machine = default_machine();
    machine.devices.push_back(machine.devices[0]);
    machine.devices[1].pci_bus = 2;
    return machine;
}

// Each device has its own context; cudaInitDevice brings one up without making it current,
// and a reset touches only the current device's.
TEST_F(StandinTest, EachDeviceHasItsOwnContext) {
    standin_fixture::fresh_machine(two_devices());
    ASSERT_EQ(cudaInitDevice(1, 0, 0), cudaSuccess);
    int current = -1;
    ASSERT_EQ(cudaGetDevice(&current), cudaSuccess);
    EXPECT_EQ(current, 0);
    EXPECT_FALSE(context_exists());

    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    EXPECT_TRUE(context_exists());
    void* device = nullptr;
    ASSERT_EQ(cudaMalloc(&device, 16), cudaSuccess);
    EXPECT_EQ(live_device_allocations(), 1u);

    ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
    EXPECT_EQ(live_device_allocations(), 0u);
    EXPECT_EQ(cudaFree(device), cudaErrorInvalidValue);  // not this context's
    ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    EXPECT_EQ(live_device_allocations(), 1u);
    EXPECT_EQ(cudaFree(device), cudaSuccess);
}

__global__ void write_first(unsigned char* data) { data[0] = 1; }

// A kernel fault corrupts the context of the device it ran on and no other.
TEST_F(StandinTest, KernelFaultSticksToItsOwnDevice) {
    standin_fixture::fresh_machine(two_devices());
    unsigned char host[4] = {};
    unsigned char* argument = host;
    void* args[] = {&argument};
    ASSERT_EQ(cudaLaunchKernel(write_first, dim3(1), dim3(1), args), cudaSuccess);

    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    void* device = nullptr;
    EXPECT_EQ(cudaMalloc(&device, 16), cudaSuccess);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(cudaFree(device), cudaSuccess);

    ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorIllegalAddress);
    EXPECT_EQ(host[0], 0);
}

// The program passes no flags, and the stand-in takes none.
TEST_F(StandinTest, InitDeviceChecksItsFlagsAndDevice) {
    const struct {
        int device;
        unsigned device_flags;
        unsigned flags;
        cudaError_t expected;
    } cases[] = {
        {0, 0, 0, cudaSuccess},
        {0, 0x04, 0, cudaErrorInvalidValue},
        {0, 0, 0x01, cudaErrorInvalidValue},
        {1, 0, 0, cudaErrorInvalidDevice},
        {-1, 0, 0, cudaErrorInvalidDevice},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.device << " " << c.device_flags << " " << c.flags);
        EXPECT_EQ(cudaInitDevice(c.device, c.device_flags, c.flags), c.expected);
    }
}

}  // namespace
