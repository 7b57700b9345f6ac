// DevIL's own cost of reading and writing an image, the yardstick for the
// host work laplace_bench does around its timed passes. Prints the wall-clock
// seconds of each step on stdout:
//   devil_roundtrip <input.bmp> <output.bmp>
// The output's extension picks the format DevIL writes.
#include <IL/il.h>
#include <IL/ilu.h>

#include <chrono>
#include <cstdio>

#include "image/devil_errors.h"

namespace {

// Runs one DevIL call on `path`, then prints "<step>: <seconds> s" or, when
// it failed, one line on stderr with DevIL's reason.
template <typename Call>
bool timed(const char* step, const char* path, Call call) {
    take_il_error();
    const auto start = std::chrono::steady_clock::now();
    const ILboolean done = call(path);
    const auto stop = std::chrono::steady_clock::now();
    const ILenum error = take_il_error();
    if (done != IL_TRUE || error != IL_NO_ERROR) {
        std::fprintf(stderr, "devil_roundtrip: %s: %s\n", path,
                     error != IL_NO_ERROR ? iluErrorString(error) : "DevIL failed");
        return false;
    }
    std::printf("%s: %.4f s\n", step, std::chrono::duration<double>(stop - start).count());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: devil_roundtrip <input.bmp> <output.bmp>\n");
        return 1;
    }
    ilInit();
    iluInit();
    ILuint image = 0;
    ilGenImages(1, &image);
    ilBindImage(image);
    ilEnable(IL_FILE_OVERWRITE);
    const bool ok = timed("load", argv[1], [](const char* path) { return ilLoadImage(path); }) &&
                    timed("save", argv[2], [](const char* path) { return ilSaveImage(path); });
    ilDeleteImages(1, &image);
    if (std::fflush(stdout) != 0) {
        std::fprintf(stderr, "devil_roundtrip: standard output: the times could not be written\n");
        return 1;
    }
    return ok ? 0 : 1;
}
