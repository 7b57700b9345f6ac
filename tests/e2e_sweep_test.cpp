// --sweep as users run it, on the stand-in at small sizes: a table instead of
// the two lines, no image saved, every point checked, every variant in the
// JSON, and a failure that names its point.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "e2e_input.h"
#include "run_binary.h"

namespace {

namespace fs = run_binary::fs;
using run_binary::outcome;
using run_binary::work_folder;

const std::string binary = LAPLACE_BENCH_BINARY;

// 24x16 crops the 30x20 input; the other two tile it.
const std::vector<std::string> sizes = {"24x16", "64x40", "100x60"};
const char* const size_list = "100x60,24x16,64x40";

nlohmann::json read_json(const work_folder& folder, const char* name) {
    return nlohmann::json::parse(run_binary::read_file(folder.path / name));
}

TEST(Sweep, EveryPointCheckedWithEveryVariant) {
    work_folder folder;
    ASSERT_NO_FATAL_FAILURE(
        run_binary::write_file(folder.path / "input.bmp", e2e_input::make_input(30, 20).file));
    const outcome run = run_binary::run(binary, folder.path,
                                        {"--sweep", size_list, "--device", "standin", "--repeat",
                                         "2", "--streams", "2", "--json", "s.json"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.rfind("sweep, medians in ms; host stand-in: its GPU figures are CPU time", 0),
              0u)
        << run.out;
    EXPECT_EQ(run.out.find("CPU TIME"), std::string::npos) << run.out;
    for (const std::string& size : sizes)
        EXPECT_NE(run.out.find("\n" + size + " "), std::string::npos) << size << "\n" << run.out;
    EXPECT_NE(run.out.find("\ncrossovers, the size from which each GPU figure stays ahead of "
                           "each CPU filter (host stand-in: CPU time):\n"),
              std::string::npos)
        << run.out;
    EXPECT_FALSE(std::filesystem::exists(folder.path / "output.bmp"));

    const nlohmann::json sweep = read_json(folder, "s.json");
    EXPECT_TRUE(sweep.at("device").at("standin").get<bool>());
    EXPECT_EQ(sweep.at("options").at("sweep"), nlohmann::json(sizes));
    EXPECT_EQ(sweep.at("exit_status"), 0);
    EXPECT_EQ(sweep.at("schema_version"), 2);
    EXPECT_EQ(sweep.at("kind"), "sweep");
    const std::set<std::string> variants = {
        "cpu_reference",         "cpu_fast",          "gpu_reference",   "gpu_tiled", "gpu_fast",
        "gpu_reference_streams", "gpu_tiled_streams", "gpu_fast_streams"};
    const auto& points = sweep.at("points");
    ASSERT_EQ(points.size(), sizes.size());
    for (size_t i = 0; i < sizes.size(); ++i) {
        const auto& point = points[i];
        EXPECT_EQ(point.at("width").get<int>() * 1000 + point.at("height").get<int>(),
                  std::stoi(sizes[i]) * 1000 + std::stoi(sizes[i].substr(sizes[i].find('x') + 1)));
        EXPECT_TRUE(point.at("results_match").get<bool>()) << sizes[i];
        std::set<std::string> found;
        for (const auto& [key, series] : point.at("series").items()) {
            found.insert(key);
            EXPECT_EQ(series.at("repetitions").size(), 2u) << sizes[i] << " " << key;
            EXPECT_GT(series.at("seconds").at("median").get<double>(), 0.0) << key;
        }
        EXPECT_EQ(found, variants) << sizes[i];
        EXPECT_TRUE(point.at("series").at("gpu_reference").at("kernel_ms").is_object());
    }
    // Nine GPU columns (six passes, and the three serial ones' kernel steps)
    // against two CPU filters.
    EXPECT_EQ(sweep.at("crossovers").size(), 18u);
}

// Without --repeat small points get more repetitions than large ones.
TEST(Sweep, RepetitionsAdaptToTheSize) {
    work_folder folder;
    ASSERT_NO_FATAL_FAILURE(
        run_binary::write_file(folder.path / "input.bmp", e2e_input::make_input(30, 20).file));
    const outcome run =
        run_binary::run(binary, folder.path,
                        {"--sweep", "16x8,1000x600", "--device", "standin", "--json", "s.json"});
    ASSERT_EQ(run.status, 0) << run.err;
    const nlohmann::json sweep = read_json(folder, "s.json");
    EXPECT_TRUE(sweep.at("options").at("repeat_adapts").get<bool>());
    const auto& points = sweep.at("points");
    ASSERT_EQ(points.size(), 2u);
    EXPECT_GT(points[0].at("repeat").get<int>(), points[1].at("repeat").get<int>());
    EXPECT_GE(points[1].at("repeat").get<int>(), 3) << "too few for a spread";
}

// The second point's output buffer cannot be allocated (each point's one
// serial pass of the three kernels allocates two buffers and an L2-flush
// scratch per kernel): exit 2, the point named, the first point's figures
// kept.
TEST(Sweep, AFailedPassNamesItsPoint) {
    work_folder folder;
    ASSERT_NO_FATAL_FAILURE(
        run_binary::write_file(folder.path / "input.bmp", e2e_input::make_input(30, 20).file));
    const outcome run = run_binary::run(
        binary, folder.path,
        {"--sweep", size_list, "--device", "standin", "--repeat", "1", "--json", "s.json"},
        {"LAPLACE_BENCH_STANDIN_FAULT=cudaMalloc#7"});
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find("laplace_bench: sweep point 64x40: the pass of GPU reference, tiled GPU and "
                            "fast GPU failed\n"),
              std::string::npos)
        << run.err;
    const nlohmann::json sweep = read_json(folder, "s.json");
    EXPECT_EQ(sweep.at("failed_point"), "64x40");
    EXPECT_EQ(sweep.at("exit_status"), 2);
    ASSERT_EQ(sweep.at("points").size(), 2u);
    EXPECT_TRUE(sweep.at("points")[0].at("results_match").get<bool>());
}

TEST(Sweep, SkipsASizeBeyondTheMemoryBudget) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "an address-space limit cannot hold a sanitizer's shadow memory";
#endif
    work_folder folder;
    ASSERT_NO_FATAL_FAILURE(
        run_binary::write_file(folder.path / "input.bmp", e2e_input::make_input(30, 20).file));
    run_binary::constraints limits;
    limits.address_space_limit = 1L << 30;
    const outcome run = run_binary::run(
        binary, folder.path,
        {"--sweep", "16x8,16384x16384", "--device", "standin", "--repeat", "1", "--json", "s.json"},
        {}, limits);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("laplace_bench: sweep: skipping 16384x16384: its buffers need "),
              std::string::npos)
        << run.err;
    const nlohmann::json sweep = read_json(folder, "s.json");
    EXPECT_EQ(sweep.at("points").size(), 1u);
    ASSERT_EQ(sweep.at("skipped").size(), 1u);
    EXPECT_EQ(sweep.at("skipped")[0].at("width"), 16384);
}

// Every size skipped measures nothing: a failed run, exit 1, the JSON saying so.
TEST(Sweep, EverySizeSkippedIsAFailedRun) {
    work_folder folder;
    ASSERT_NO_FATAL_FAILURE(
        run_binary::write_file(folder.path / "input.bmp", e2e_input::make_input(30, 20).file));
    const outcome run = run_binary::run(
        binary, folder.path,
        {"--sweep", "65536x65536", "--device", "standin", "--repeat", "1", "--json", "s.json"});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("laplace_bench: --sweep: no size was run: every one was skipped\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(read_json(folder, "s.json").at("exit_status"), 1);
}


// The sweep's JSON goes where a plain run's goes, by the same rules: "-" is
// stdout after the table, a FIFO is written into, a link is followed, and a
// --json file that is stdout itself keeps the table before the document.
enum class json_place { dash, fifo, link, stdout_file };

struct destination_case {
    const char* name;
    json_place place;
};

void PrintTo(const destination_case& c, std::ostream* os) { *os << c.name; }

class SweepJsonDestination : public ::testing::TestWithParam<destination_case> {};

TEST_P(SweepJsonDestination, FollowsTheRulesOfARunsJson) {
    const destination_case c = GetParam();
    work_folder folder;
    ASSERT_NO_FATAL_FAILURE(
        run_binary::write_file(folder.path / "input.bmp", e2e_input::make_input(30, 20).file));
    std::string json_arg = "s.json";
    // The FIFO held open both ways by the test: the run's open for writing
    // does not wait, and a document of this size fits the pipe's buffer.
    int fifo = -1;
    switch (c.place) {
        case json_place::dash:
            json_arg = "-";
            break;
        case json_place::fifo:
            ASSERT_EQ(mkfifo((folder.path / "s.json").c_str(), 0644), 0);
            fifo = open((folder.path / "s.json").c_str(), O_RDWR | O_NONBLOCK);
            ASSERT_GE(fifo, 0);
            break;
        case json_place::link:
            fs::create_symlink("target.json", folder.path / "s.json");
            break;
        case json_place::stdout_file:
            // Where run_binary sends the child's stdout.
            json_arg = "../" + folder.path.filename().string() + ".stdout";
            break;
    }
    const outcome run = run_binary::run(
        binary, folder.path, {"--sweep", "16x8", "--device", "standin", "--json", json_arg});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string table_start = "sweep, medians in ms; ";
    std::string document;
    switch (c.place) {
        case json_place::dash:
        case json_place::stdout_file: {
            EXPECT_EQ(run.out.rfind(table_start, 0), 0u) << run.out;
            const size_t brace = run.out.find("\n{");
            ASSERT_NE(brace, std::string::npos) << run.out;
            document = run.out.substr(brace + 1);
            EXPECT_FALSE(fs::exists(folder.path / "-"));
            break;
        }
        case json_place::fifo: {
            char block[4096];
            for (ssize_t got = 0; (got = read(fifo, block, sizeof block)) > 0;)
                document.append(block, static_cast<size_t>(got));
            close(fifo);
            struct stat after {};
            ASSERT_EQ(lstat((folder.path / "s.json").c_str(), &after), 0);
            EXPECT_TRUE(S_ISFIFO(after.st_mode));
            break;
        }
        case json_place::link:
            EXPECT_TRUE(fs::is_symlink(folder.path / "s.json"));
            document = run_binary::read_file(folder.path / "target.json");
            break;
    }
    const nlohmann::json sweep = nlohmann::json::parse(document);
    EXPECT_EQ(sweep.at("kind"), "sweep");
    EXPECT_EQ(sweep.at("points").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Places, SweepJsonDestination,
                         ::testing::Values(destination_case{"dash_is_stdout", json_place::dash},
                                           destination_case{"fifo", json_place::fifo},
                                           destination_case{"link", json_place::link},
                                           destination_case{"stdout_itself",
                                                            json_place::stdout_file}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
