#pragma once

// DevIL initialised once for a test binary that calls it directly.
#include <IL/il.h>
#include <IL/ilu.h>
#include <gtest/gtest.h>

class devil_environment : public testing::Environment {
public:
    void SetUp() override {
        ilInit();
        iluInit();
    }
};

inline testing::Environment* const devil = testing::AddGlobalTestEnvironment(new devil_environment);
