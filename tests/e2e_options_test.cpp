// The command line as users write it: their own paths, other output formats,
// repetitions, the report and the JSON. Runs on the stand-in where a test
// reads its figures; paths and formats do not depend on the device.
#include <IL/il.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "devil_environment.h"
#include "e2e_input.h"
#include "frame_fixture.h"
#include "run_binary.h"

namespace {

namespace fs = run_binary::fs;
using e2e_input::expect_saved;
using e2e_input::input_file;
using e2e_input::make_input;
using run_binary::outcome;
using run_binary::work_folder;

const std::string binary = LAPLACE_BENCH_BINARY;

// Pixels of any image DevIL reads, top row first, blue-green-red.
bool read_with_devil(const fs::path& file, int* width, int* height, frame_fixture::bytes* bgr) {
    // DevIL works on whichever image is bound, so every call up to the delete acts on this one
    // generated name.
    ILuint name = 0;
    ilGenImages(1, &name);
    ilBindImage(name);
    bool ok =
        ilLoadImage(file.c_str()) == IL_TRUE && ilConvertImage(IL_BGR, IL_UNSIGNED_BYTE) == IL_TRUE;
    if (ok) {
        *width = ilGetInteger(IL_IMAGE_WIDTH);
        *height = ilGetInteger(IL_IMAGE_HEIGHT);
        // The buffer is sized before the copy, which writes width × height pixels at a depth of 1
        // into it.
        bgr->assign(3 * static_cast<size_t>(*width) * *height, 0);
        ok = ilCopyPixels(0, 0, 0, *width, *height, 1, IL_BGR, IL_UNSIGNED_BYTE, bgr->data()) != 0;
        // DevIL hands rows over in the image's own order.
        if (ok && ilGetInteger(IL_IMAGE_ORIGIN) == IL_ORIGIN_LOWER_LEFT) {
            // Row y is swapped with row height - 1 - y for half the rows. With height 5, rows 0↔4
            // and 1↔3 are swapped and row 2 stays, which leaves the top row first.
            const size_t row = 3 * static_cast<size_t>(*width);
            for (int y = 0; y < *height / 2; ++y) {
                unsigned char* top = bgr->data() + row * static_cast<size_t>(y);
                std::swap_ranges(top, top + row,
                                 bgr->data() + row * static_cast<size_t>(*height - 1 - y));
            }
        }
    }
    // The image is deleted whether loading succeeded or not, so a failed file leaves nothing
    // bound.
    ilDeleteImages(1, &name);
    return ok;
}

TEST(Paths, InputAndOutputInOtherFolders) {
    work_folder root;
    fs::create_directories(root.path / "in");
    fs::create_directories(root.path / "out");
    fs::create_directories(root.path / "cwd");
    const input_file input = make_input(29, 17, 11);
    run_binary::write_file(root.path / "in" / "photo.bmp", input.file);
    // The input is given relative to the working folder cwd and the output as an absolute path, so
    // each must be resolved on its own terms.
    const outcome run = run_binary::run(
        binary, root.path / "cwd", {"../in/photo.bmp", (root.path / "out/edges.bmp").string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(std::regex_match(run.out, run_binary::timing_lines)) << run.out;
    expect_saved(root, input, "out/edges.bmp");
    // cwd staying empty and out holding only edges.bmp shows that no file went to the working
    // folder or beside the output.
    EXPECT_TRUE(fs::is_empty(root.path / "cwd"));
    EXPECT_EQ(std::distance(fs::directory_iterator(root.path / "out"), fs::directory_iterator()),
              1);
}

TEST(Paths, MissingInputIsNamed) {
    work_folder folder;
    const outcome run = run_binary::run(binary, folder.path, {"nowhere/photo.bmp"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    // The error names the path as the user typed it, not a resolved one.
    EXPECT_NE(run.err.find("laplace_bench: nowhere/photo.bmp: "), std::string::npos) << run.err;
}

// The extension picks the format: a lossless one holds the very pixels the
// BMP holds.
class OutputFormat : public ::testing::TestWithParam<const char*> {};

TEST_P(OutputFormat, HoldsTheSamePixelsAsTheBmp) {
    work_folder folder;
    const input_file input = make_input(31, 14, 11);
    run_binary::write_file(folder.path / "input.bmp", input.file);
    // The "BMP" case checks that the extension is matched without regard to case.
    const std::string output = std::string("edges.") + GetParam();
    const outcome run = run_binary::run(binary, folder.path, {"input.bmp", output});
    ASSERT_EQ(run.status, 0) << run.err;
    int width = 0, height = 0;
    frame_fixture::bytes bgr;
    ASSERT_TRUE(read_with_devil(folder.path / output, &width, &height, &bgr));
    EXPECT_EQ(width, input.width);
    EXPECT_EQ(height, input.height);
    EXPECT_EQ(bgr, input.expected);
}

INSTANTIATE_TEST_SUITE_P(Lossless, OutputFormat, ::testing::Values("png", "tga", "ppm", "BMP"),
                         [](const auto& info) { return std::string(info.param); });

TEST(OutputFormat, UnwritableExtensionIsRefusedBeforeAnyWork) {
    work_folder folder;
    run_binary::write_file(folder.path / "input.bmp", make_input(8, 8, 11).file);
    const outcome run = run_binary::run(binary, folder.path, {"input.bmp", "edges.xyz"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    // The single line names the refused output and must mention .png somewhere, such as in a list
    // of formats that can be written.
    EXPECT_TRUE(
        std::regex_match(run.err, std::regex("laplace_bench: edges\\.xyz: [^\n]*\\.png[^\n]*\n")))
        << run.err;
    // The input alone remains, so nothing was written before the extension was checked.
    EXPECT_EQ(folder.entries().size(), 1u);
}

// A bad command line does nothing but say what is wrong, in one line.
struct bad_line {
    const char* name;
    std::vector<std::string> args;
};

class BadCommandLine : public ::testing::TestWithParam<bad_line> {};

TEST_P(BadCommandLine, IsOneLineAndNoWork) {
    work_folder folder;
    run_binary::write_file(folder.path / "input.bmp", make_input(8, 8, 11).file);
    // These arguments replace the defaults entirely, so each case runs only its bad option or its
    // surplus paths.
    const outcome run = run_binary::run(binary, folder.path, GetParam().args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(std::regex_match(run.err, std::regex("laplace_bench: [^\n]*--help[^\n]*\n")))
        << run.err;
    EXPECT_EQ(folder.entries().size(), 1u);
}

// One run each: zero repetitions, an unknown option, a third path, a device name not accepted, and
// 17 streams.
const bad_line bad_lines[] = {
    {"repeat_zero", {"--repeat", "0"}},
    {"unknown_option", {"--frobnicate"}},
    {"surplus_argument", {"a.bmp", "b.bmp", "c.bmp"}},
    {"unknown_device", {"--device", "gpu"}},
    {"streams_out_of_range", {"--streams", "17"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, BadCommandLine, ::testing::ValuesIn(bad_lines),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HelpAndVersion, ExitZeroOnStdout) {
    work_folder folder;
    const outcome help = run_binary::run(binary, folder.path, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--repeat"), std::string::npos) << help.out;
    const outcome version = run_binary::run(binary, folder.path, {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_NE(version.out.find("DevIL"), std::string::npos) << version.out;
    // Neither --help nor --version may create any file.
    EXPECT_TRUE(folder.entries().empty());
}

}  // namespace
