// Where a GPU line drops below a CPU line on log-log axes.
#include "report/crossover.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

namespace {

struct crossover_case {
    const char* name;
    std::vector<double> megapixels;
    std::vector<double> cpu;
    std::vector<double> gpu;
    crossover expected;
};

void PrintTo(const crossover_case& c, std::ostream* os) { *os << c.name; }

class Crossover : public ::testing::TestWithParam<crossover_case> {};

TEST_P(Crossover, IsWhereTheGpuStaysAhead) {
    const crossover_case& c = GetParam();
    const crossover found = find_crossover(c.megapixels, c.cpu, c.gpu);
    EXPECT_EQ(found.kind, c.expected.kind);
    EXPECT_NEAR(found.megapixels, c.expected.megapixels, 1e-9 * c.expected.megapixels);
    EXPECT_EQ(found.lower, c.expected.lower);
    EXPECT_EQ(found.upper, c.expected.upper);
}

// On log-log axes: the CPU grows with the size, the GPU stays at 2 s, so the
// lines meet where cpu = 2, at 2 Mpixel, not at the linear midpoint 2.5.
INSTANTIATE_TEST_SUITE_P(
    Tables, Crossover,
    ::testing::Values(
        crossover_case{
            "between_points", {1, 4}, {1, 4}, {2, 2}, {crossover_kind::between, 2.0, 0, 1}},
        crossover_case{
            "between_unequal_gaps",
            {1, 10, 100},
            {1, 10, 100},
            {50, 40, 30},
            // log(gpu/cpu) goes from log 4 to log 0.3 over one decade.
            {crossover_kind::between,
             10.0 * std::pow(10.0, std::log(4.0) / (std::log(4.0) - std::log(0.3))), 1, 2}},
        crossover_case{
            "at_a_point", {1, 2, 4}, {1, 2, 4}, {3, 2, 1}, {crossover_kind::at_point, 2.0, 1, 1}},
        crossover_case{"never", {1, 2, 4}, {1, 2, 4}, {3, 4, 5}, {}},
        crossover_case{"never_when_only_equal", {1, 2}, {1, 2}, {1, 2}, {}},
        crossover_case{"gpu_always_ahead",
                       {1, 2, 4},
                       {3, 4, 5},
                       {1, 2, 4},
                       {crossover_kind::from_smallest, 1.0, 0, 0}},
        // Ahead at 2 Mpixel, behind again at 4: it pays off only after 4.
        crossover_case{"after_the_last_point_behind",
                       {1, 2, 4, 8},
                       {1, 2, 4, 8},
                       {4, 1, 8, 1},
                       {crossover_kind::between, 4.0 * std::pow(2.0, 0.25), 2, 3}},
        crossover_case{"never_when_behind_at_the_largest", {1, 2, 4}, {1, 2, 4}, {0.5, 1, 5}, {}},
        crossover_case{"missing_points_left_out",
                       {1, 2, 4},
                       {1, 0, 4},
                       {2, 1, 2},
                       {crossover_kind::between, 2.0, 0, 2}},
        crossover_case{"no_points", {}, {}, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
