// qelvano-play's on-screen display, as text and a seek bar to draw: what shows at each
// level (as mpv's OSD levels: 0 nothing; 1 messages on change, with the time and the bar
// after a seek; 2 the time always; 3 the time, speed and state and the bar always) and
// the messages that come and go. Knows nothing of X11: the view draws what it composes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qelvano::play {

// What the OSD shows of the channel it follows (the first).
struct OsdStatus {
    int64_t positionMs = 0, durationMs = 0;
    bool live = false; // pushed as a live stream: no seek bar
    std::string speed; // "x1", "x2", "1/4", "step"
    bool paused = false, muted = false;
};

// One composed picture of the OSD.
struct OsdFrame {
    std::vector<std::string> lines;   // the text box, top left; none: no box
    std::optional<double> bar;        // the seek bar's filled share, 0 to 1; none: no bar
    bool labels = false;              // each tile's file name
    bool operator==(const OsdFrame &) const = default;
};

class Osd {
public:
    static constexpr int kLevels = 4;
    static constexpr int64_t kShowMs = 1500; // how long a message or a seek's bar stays

    explicit Osd(int level = 1) : level_(level) {}
    int Level() const { return level_; }
    // The next level, 1 -> 2 -> 3 -> 0 -> 1, announced by a message.
    void CycleLevel(int64_t nowMs);
    // A message for kShowMs, replacing the one shown.
    void Message(std::string text, int64_t nowMs);
    // The time and the seek bar for kShowMs (after a seek, or when the pointer moves).
    void ShowProgress(int64_t nowMs) { progressUntil_ = nowMs + kShowMs; }
    // Several tiles are labelled from level 1, a single one from level 2.
    OsdFrame Compose(const OsdStatus &status, int tiles, int64_t nowMs) const;

private:
    int level_;
    std::string message_;
    int64_t messageUntil_ = 0, progressUntil_ = 0;
};

} // namespace qelvano::play
