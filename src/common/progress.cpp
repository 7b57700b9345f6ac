#include "common/progress.h"

namespace {

constexpr std::chrono::milliseconds redraw_interval{100};

// Back to the start of the line, clear it, then the new text. A failed write
// stops the line for good.
void draw(progress_line* line, int done, double seconds_left) {
    if (std::fprintf(line->stream,
                     "\r\033[Klaplace_bench: %s: %d of %d repetitions, about %.0f s to go",
                     line->pass, done, line->repetitions, seconds_left) < 0 ||
        std::fflush(line->stream) != 0) {
        line->shown = false;
    }
    line->drawn = std::chrono::steady_clock::now();
}

}  // namespace

double expected_pass_seconds(size_t pixels, int repetitions, double seconds_per_pixel) {
    return static_cast<double>(pixels) * static_cast<double>(repetitions) * seconds_per_pixel;
}

void progress_begin(progress_line* line, const char* pass, int repetitions,
                    double expected_seconds) {
    line->pass = pass;
    line->repetitions = repetitions;
    line->shown = line->terminal && expected_seconds > progress_threshold_seconds;
    line->started = std::chrono::steady_clock::now();
    if (line->shown) draw(line, 0, expected_seconds);
}

void progress_update(progress_line* line, int done) {
    if (!line->shown || done <= 0) return;
    const auto now = std::chrono::steady_clock::now();
    if (done < line->repetitions && now - line->drawn < redraw_interval) return;
    // The repetitions so far are the best guide to the rest.
    const double elapsed = std::chrono::duration<double>(now - line->started).count();
    draw(line, done, elapsed / done * (line->repetitions - done));
}

void progress_show(progress_line* line, const char* text) {
    if (!line->terminal) return;
    line->shown = std::fprintf(line->stream, "\r\033[Klaplace_bench: %s", text) >= 0 &&
                  std::fflush(line->stream) == 0;
}

void progress_end(progress_line* line) {
    if (!line->shown) return;
    line->shown = false;
    // Nothing more can be done when the clearing write fails: the line is
    // over either way.
    static_cast<void>(std::fputs("\r\033[K", line->stream));
    static_cast<void>(std::fflush(line->stream));
}
