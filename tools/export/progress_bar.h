// A one-line progress bar on a terminal: redrawn in place at most ten times a second,
// cleared for notes and at the end.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace qelvano::exporter {

class ProgressBar {
public:
    // Draws on stream only when it is a terminal and enabled is true.
    ProgressBar(std::FILE *stream, bool enabled);
    ~ProgressBar() { Clear(); }
    ProgressBar(const ProgressBar &) = delete;
    ProgressBar &operator=(const ProgressBar &) = delete;

    void Update(uint64_t done, uint64_t total);
    // Prints a line of text above the bar.
    void Note(const std::string &text);
    void Clear();

private:
    void Draw(uint64_t done, uint64_t total);

    std::FILE *stream_;
    bool active_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point last_{};
    uint64_t done_ = 0, total_ = 0;
};

} // namespace qelvano::exporter
