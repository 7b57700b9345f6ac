// Stack sizes read from OMP_STACKSIZE as the OpenMP runtime reads them: a
// value read differently would probe threads of the wrong size.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "cpu/worker_threads.h"

namespace {

// The text to parse, whether parse_stack_size accepts it, and the byte count it must then give.
struct stack_case {
    const char* name;
    const char* text;
    bool valid;
    size_t bytes;
};

class StackSize : public ::testing::TestWithParam<stack_case> {};

TEST_P(StackSize, ReadsLikeTheRuntime) {
    const stack_case c = GetParam();
    // A marker value: a rejected text must leave the output untouched.
    size_t bytes = 12345;
    EXPECT_EQ(parse_stack_size(c.text, &bytes), c.valid);
    EXPECT_EQ(bytes, c.valid ? c.bytes : 12345u);
}

// A number with no unit is taken as kilobytes ("512" gives 524288). "-1" is rejected while "-1B"
// wraps to SIZE_MAX, and sizes that overflow or have too many digits are rejected.
INSTANTIATE_TEST_SUITE_P(
    Texts, StackSize,
    ::testing::Values(
        stack_case{"kilobytes_by_default", "512", true, 512u << 10},
        stack_case{"bytes", "16384B", true, 16384}, stack_case{"kilobytes", "64k", true, 64u << 10},
        stack_case{"megabytes", "8M", true, 8u << 20},
        stack_case{"gigabytes", "100g", true, size_t{100} << 30},
        stack_case{"blanks_around", " \t4 m ", true, 4u << 20}, stack_case{"empty", "", false, 0},
        stack_case{"blank", "  ", false, 0}, stack_case{"no_number", "M", false, 0},
        stack_case{"negative_wraps_past_the_top", "-1", false, 0},
        stack_case{"negative_bytes_wrap", "-1B", true, SIZE_MAX},
        stack_case{"unknown_unit", "4T", false, 0}, stack_case{"two_units", "4KB", false, 0},
        stack_case{"trailing_text", "4M x", false, 0},
        stack_case{"overflows", "17179869184G", false, 0},
        stack_case{"too_many_digits", "99999999999999999999", false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
