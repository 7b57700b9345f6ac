// The progress line: silent unless stderr is a terminal and the pass is long,
// and cleared when the pass ends.
#include "common/progress.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// A progress line that writes into memory, as a terminal or not.
class Progress : public ::testing::Test {
protected:
    void SetUp() override {
        stream_ = open_memstream(&buffer_, &size_);
        ASSERT_NE(stream_, nullptr);
        line_.stream = stream_;
    }
    void TearDown() override {
        std::fclose(stream_);
        std::free(buffer_);
    }
    std::string written() {
        std::fflush(stream_);
        return std::string(buffer_, size_);
    }
    // A pass of three repetitions, with the updates a caller makes between them.
    void run_pass(double expected_seconds) {
        progress_begin(&line_, "CPU pass", 3, expected_seconds);
        for (int done = 1; done <= 3; ++done) progress_update(&line_, done);
        progress_end(&line_);
    }
    progress_line line_;
    std::FILE* stream_ = nullptr;
    char* buffer_ = nullptr;
    size_t size_ = 0;
};

TEST_F(Progress, SilentWhenNotATerminal) {
    line_.terminal = false;
    run_pass(60.0);
    EXPECT_EQ(written(), "");
}

TEST_F(Progress, SilentWhenThePassIsShort) {
    line_.terminal = true;
    run_pass(progress_threshold_seconds / 2);
    EXPECT_EQ(written(), "");
}

TEST_F(Progress, DrawsInPlaceAndClearsOnATerminal) {
    line_.terminal = true;
    run_pass(60.0);
    const std::string text = written();
    EXPECT_EQ(text.rfind("\r\033[Klaplace_bench: CPU pass: 0 of 3 repetitions, about 60 s", 0), 0u)
        << text;
    // The last repetition is always drawn, however soon it follows.
    EXPECT_NE(text.find("\r\033[Klaplace_bench: CPU pass: 3 of 3 repetitions"), std::string::npos)
        << text;
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    const std::string clear = "\r\033[K";
    EXPECT_EQ(text.substr(text.size() - clear.size()), clear) << text;
    // Ended: later calls write nothing.
    const size_t before = text.size();
    progress_update(&line_, 3);
    progress_end(&line_);
    EXPECT_EQ(written().size(), before);
}

// The sweep's note of its point: on a terminal however short the point, never
// anywhere else, and cleared at the end like a pass's line.
TEST_F(Progress, SweepNoteOnlyOnATerminal) {
    progress_show(&line_, "sweep: 320x180, 1 of 3");
    progress_end(&line_);
    EXPECT_EQ(written(), "");
    line_.terminal = true;
    progress_show(&line_, "sweep: 320x180, 1 of 3");
    progress_end(&line_);
    EXPECT_EQ(written(), "\r\033[Klaplace_bench: sweep: 320x180, 1 of 3\r\033[K");
}

}  // namespace
