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

// Turns a case description into a test name: letters, digits and underscores only.
inline std::string test_name(std::string text) {
    for (char& c : text) {
        const bool keep =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!keep) {
            c = '_';
        }
    }
    return text;
}

}  // namespace standin_fixture
