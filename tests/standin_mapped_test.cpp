// Host memory mapped into the device on the stand-in, as a device maps it: registered with
// cudaHostRegisterMapped, reached by kernels only through the address cudaHostGetDevicePointer
// gives, written by a kernel only once a wait lets it run, and refused by a device that cannot
// map host memory.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "standin/cuda_runtime_standin.h"
#include "standin_fixture.h"

namespace {

using namespace cuda_standin;
using standin_fixture::StandinTest;

__global__ void fill_byte(unsigned char* data, unsigned char value) { data[threadIdx.x] = value; }

constexpr size_t bytes = 64;

// Launches fill_byte over `bytes` bytes at `data` on the legacy default stream.
cudaError_t launch_fill(unsigned char* data, unsigned char value) {
    void* args[] = {&data, &value};
    return cudaLaunchKernel(fill_byte, dim3(1), dim3(bytes), args);
}

class MappedMemory : public StandinTest {
protected:
    std::vector<unsigned char> host = std::vector<unsigned char>(bytes, 0);
};

// The kernel writes the host bytes through the device address, which is not the host one;
// they change only once a synchronising call has let the kernel run.
TEST_F(MappedMemory, KernelWritesHostBytesThroughTheDeviceAddressAfterTheWait) {
    ASSERT_EQ(cudaHostRegister(host.data(), bytes, cudaHostRegisterMapped), cudaSuccess);
    void* device = nullptr;
    ASSERT_EQ(cudaHostGetDevicePointer(&device, host.data(), 0), cudaSuccess);
    ASSERT_NE(device, nullptr);
    EXPECT_NE(device, static_cast<void*>(host.data()));
    // An address inside the range maps to the same offset.
    void* inside = nullptr;
    ASSERT_EQ(cudaHostGetDevicePointer(&inside, host.data() + 10, 0), cudaSuccess);
    EXPECT_EQ(static_cast<unsigned char*>(inside), static_cast<unsigned char*>(device) + 10);

    ASSERT_EQ(launch_fill(static_cast<unsigned char*>(device), 7), cudaSuccess);
    EXPECT_EQ(host[0], 0) << "the kernel ran before any wait";
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(host, std::vector<unsigned char>(bytes, 7));
    EXPECT_EQ(cudaHostUnregister(host.data()), cudaSuccess);
}

// Where a kernel may not reach host memory: a host pointer, even of mapped memory; a device
// address whose registration is gone. Either faults the kernel, as an illegal address does.
struct unreachable_case {
    const char* name;
    bool use_host_pointer;
    bool unregister_first;
};

class UnreachableHostMemory : public MappedMemory,
                              public ::testing::WithParamInterface<unreachable_case> {};

TEST_P(UnreachableHostMemory, FaultsTheKernel) {
    const unreachable_case& c = GetParam();
    ASSERT_EQ(cudaHostRegister(host.data(), bytes, cudaHostRegisterMapped), cudaSuccess);
    void* device = nullptr;
    ASSERT_EQ(cudaHostGetDevicePointer(&device, host.data(), 0), cudaSuccess);
    if (c.unregister_first) {
        ASSERT_EQ(cudaHostUnregister(host.data()), cudaSuccess);
    }
    unsigned char* argument =
        c.use_host_pointer ? host.data() : static_cast<unsigned char*>(device);
    ASSERT_EQ(launch_fill(argument, 7), cudaSuccess);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorIllegalAddress);
    EXPECT_EQ(host, std::vector<unsigned char>(bytes, 0));
}

INSTANTIATE_TEST_SUITE_P(Cases, UnreachableHostMemory,
                         ::testing::Values(unreachable_case{"host_pointer", true, false},
                                           unreachable_case{"unregistered", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Only memory registered mapped has a device address, and only with flags 0.
struct no_address_case {
    const char* name;
    unsigned register_flags;  // ~0u: not registered
    unsigned flags;
    bool null_result;
};

class NoDeviceAddress : public MappedMemory,
                        public ::testing::WithParamInterface<no_address_case> {};

TEST_P(NoDeviceAddress, IsRefused) {
    const no_address_case& c = GetParam();
    if (c.register_flags != ~0u) {
        ASSERT_EQ(cudaHostRegister(host.data(), bytes, c.register_flags), cudaSuccess);
    }
    void* device = nullptr;
    EXPECT_EQ(cudaHostGetDevicePointer(c.null_result ? nullptr : &device, host.data(), c.flags),
              cudaErrorInvalidValue);
    EXPECT_EQ(device, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoDeviceAddress,
    ::testing::Values(no_address_case{"not_registered", ~0u, 0, false},
                      no_address_case{"registered_unmapped", cudaHostRegisterDefault, 0, false},
                      no_address_case{"flags_not_zero", cudaHostRegisterMapped, 1, false},
                      no_address_case{"null_result", cudaHostRegisterMapped, 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A reset drops the registration and its device address with the context.
TEST_F(MappedMemory, ResetDropsTheDeviceAddress) {
    ASSERT_EQ(cudaHostRegister(host.data(), bytes, cudaHostRegisterMapped), cudaSuccess);
    ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
    void* device = nullptr;
    EXPECT_EQ(cudaHostGetDevicePointer(&device, host.data(), 0), cudaErrorInvalidValue);
    EXPECT_EQ(cudaHostUnregister(host.data()), cudaErrorHostMemoryNotRegistered);
}

// Host code handed the device address instead of the host one crashes, as it would on a
// machine where the two differ.
TEST_F(MappedMemory, DeviceAddressIsNotHostMemory) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_EQ(cudaHostRegister(host.data(), bytes, cudaHostRegisterMapped), cudaSuccess);
    void* device = nullptr;
    ASSERT_EQ(cudaHostGetDevicePointer(&device, host.data(), 0), cudaSuccess);
    EXPECT_DEATH(std::memset(device, 1, bytes), "");
}

// A device that cannot map host memory says so and refuses a mapped registration, while a
// plain one still works.
TEST_F(MappedMemory, DeviceThatCannotMapRefusesMappedRegistration) {
    standin_machine machine = default_machine();
    machine.devices[0].can_map_host_memory = false;
    standin_fixture::fresh_machine(machine);
    int can_map = -1;
    ASSERT_EQ(cudaDeviceGetAttribute(&can_map, cudaDevAttrCanMapHostMemory, 0), cudaSuccess);
    EXPECT_EQ(can_map, 0);
    cudaDeviceProp prop{};
    ASSERT_EQ(cudaGetDeviceProperties(&prop, 0), cudaSuccess);
    EXPECT_EQ(prop.canMapHostMemory, 0);
    EXPECT_EQ(cudaHostRegister(host.data(), bytes, cudaHostRegisterMapped), cudaErrorNotSupported);
    EXPECT_EQ(cudaHostRegister(host.data(), bytes, cudaHostRegisterDefault), cudaSuccess);
}

}  // namespace
