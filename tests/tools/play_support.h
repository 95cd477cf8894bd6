// What the qelvano-play tests share: a program run in the background (the player in a
// window, a window manager), the pictures the library's decode callback hands over for
// a recording, and a picture file read back by ImageMagick as luma.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <sys/types.h>

namespace qelvano::testing {

// A program started with extra environment ("NAME=value") in a folder, its stderr in
// a file there; killed, if it still runs, when this goes away.
class Child {
public:
    Child(const std::vector<std::string> &args, const std::vector<std::string> &environment,
          const std::filesystem::path &dir, const std::string &stderrName);
    ~Child();
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    bool Started() const { return pid_ > 0; }
    // The exit status once it ended within timeoutMs; -1 when it did not (it runs on).
    int Wait(int timeoutMs);

private:
    pid_t pid_ = -1;
};

// A decoded picture's luma plane, width x height bytes.
struct Luma {
    int width = 0, height = 0;
    std::vector<uint8_t> y;
};

// Every picture the decode callback hands over while the recording plays through the
// library (virtual display, no sound, no pacing), by its timestamp.
std::map<uint32_t, Luma> CallbackPictures(const std::string &recording);

// The picture in a BMP or PNG file as ImageMagick reads it, converted to luma with the
// BT.601 studio-range matrix; empty when it cannot be read.
Luma ReadPictureLuma(const std::string &path, const std::filesystem::path &scratch);

// Mean absolute difference of two pictures of one size (255 when the sizes differ).
double MeanDifference(const Luma &a, const Luma &b);

} // namespace qelvano::testing
