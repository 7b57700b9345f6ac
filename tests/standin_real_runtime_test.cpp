// The stand-in against the real CUDA runtime: the values of its constants, and the name and
// text of every error it can return.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "real_runtime.h"
#include "runtime_constant_names.h"
#include "standin/cuda_runtime_standin.h"

namespace {

TEST(StandinAgainstRealRuntime, ConstantsHaveTheRealValues) {
#define LAPLACE_STANDIN_CONSTANT(name) {#name, static_cast<long long>(cuda_standin::name)},
    const struct {
        const char* name;
        long long value;
    } standin[] = {LAPLACE_RUNTIME_CONSTANTS(LAPLACE_STANDIN_CONSTANT)};
#undef LAPLACE_STANDIN_CONSTANT
    const std::vector<long long> real = real_cuda_constants();
    ASSERT_EQ(real.size(), std::size(standin));
    for (size_t i = 0; i < real.size(); ++i) {
        EXPECT_EQ(standin[i].value, real[i]) << standin[i].name;
    }
}

// Every code the stand-in can return, and a few it does not know.
std::vector<int> codes_to_compare() {
    std::vector<int> codes;
    for (cuda_standin::cudaError_t code : cuda_standin::known_errors()) {
        codes.push_back(code);
    }
    for (int unknown : {-1, 10, 1000, 5000}) {
        codes.push_back(unknown);
    }
    return codes;
}

class ErrorText : public ::testing::TestWithParam<int> {};

TEST_P(ErrorText, NameAndTextAreTheRealRuntimes) {
    const int code = GetParam();
    const auto standin_code = static_cast<cuda_standin::cudaError_t>(code);
    EXPECT_STREQ(cuda_standin::cudaGetErrorName(standin_code), real_cuda_error_name(code));
    EXPECT_STREQ(cuda_standin::cudaGetErrorString(standin_code), real_cuda_error_string(code));
}

INSTANTIATE_TEST_SUITE_P(Codes, ErrorText, ::testing::ValuesIn(codes_to_compare()),
                         [](const auto& info) {
                             return info.param < 0 ? "code_minus_" + std::to_string(-info.param)
                                                   : "code_" + std::to_string(info.param);
                         });

}  // namespace
