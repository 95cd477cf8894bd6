/*
 * Keeps one terminal line redrawn in place: Update stores the counts and limits how often they are
 * drawn, Note takes the bar away for a line of text and puts it back, and shown_ records whether a
 * bar is on screen.
 */
#include "tools/export/progress_bar.h"

#include <unistd.h>

namespace qelvano::exporter {

ProgressBar::ProgressBar(std::FILE *stream, bool enabled)
    : stream_(stream), active_(enabled && isatty(fileno(stream)))
{
}

void ProgressBar::Draw(uint64_t done, uint64_t total)
{
    constexpr int kWidth = 40;
    const double part = total ? double(done) / double(total) : 1.0;
    // Rounds to the nearest cell: half done gives int(20.5) = 20 marks. The resize below pads with
    // dots, or cuts to 40 when done exceeds total.
    const int filled = int(part * kWidth + 0.5);
    std::string bar(size_t(filled), '#');
    bar.resize(kWidth, '.');
    std::fprintf(stream_, "\r[%s] %3d %%  %.1f of %.1f MB", bar.c_str(), int(part * 100),
                 double(done) / 1e6, double(total) / 1e6);
    std::fflush(stream_);
    shown_ = true;
}

void ProgressBar::Update(uint64_t done, uint64_t total)
{
    if (!active_)
        return;
    done_ = done;
    total_ = total;
    const auto now = std::chrono::steady_clock::now();
    // The first draw and the final one skip the time limit.
    if (shown_ && done < total && now - last_ < std::chrono::milliseconds(100))
        return;
    last_ = now;
    Draw(done, total);
}

void ProgressBar::Note(const std::string &text)
{
    const bool redraw = shown_;
    Clear();
    std::fprintf(stream_, "%s\n", text.c_str());
    if (redraw)
        Draw(done_, total_);
}

void ProgressBar::Clear()
{
    if (!shown_)
        return;
    std::fprintf(stream_, "\r\033[K");
    std::fflush(stream_);
    shown_ = false;
}

} // namespace qelvano::exporter
