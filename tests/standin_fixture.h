#pragma once

// Shared by the stand-in's tests: every test starts and ends on a fresh machine, whatever
// CUDA_VISIBLE_DEVICES the suite was started with.

#include <gtest/gtest.h>

#include <cstdlib>

#include "standin/cuda_runtime_standin.h"

namespace standin_fixture {

inline void fresh_machine(
    const cuda_standin::standin_machine& machine = cuda_standin::default_machine()) {
    cuda_standin::clear_faults();
    ASSERT_EQ(unsetenv("CUDA_VISIBLE_DEVICES"), 0);
    cuda_standin::set_machine(machine);
}

class StandinTest : public ::testing::Test {
protected:
    void SetUp() override { fresh_machine(); }
    void TearDown() override { fresh_machine(); }
};

}  // namespace standin_fixture
