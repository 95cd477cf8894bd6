// qelvano-play: a host of the library through its public header. Plays one or more
// recordings tiled in one X11 window (or a recording pushed as a live stream), with the
// keys mpv and ffplay users know; without a display it plays headless with a progress
// bar, a snapshot and the sound written to a WAV file on request.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "qelvano/qelvano.h"
#include "tools/play/channel.h"
#include "tools/play/options.h"
#include "tools/play/status.h"
#include "tools/play/x11_view.h"

namespace {

using namespace qelvano::play;

// The process's exit status. kUsage spells out the same numbers, so the two must change together.
enum Exit { kOk = 0, kBadUsage = 1, kUnreadable = 2, kNotARecording = 3, kNoDisplay = 4 };

// The steady clock, as Channel uses for LastPictureAt(), so that the two can be subtracted; a wall
// clock could jump when it is set.
int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The text follows the recording's path in main's message, so each one starts with a verb.
const char *OpenFailure(int32_t code)
{
    switch (code) {
    case QELVANO_ERR_OPEN: return "cannot be read";
    case QELVANO_ERR_SIZE: return "is too short to be a recording";
    case QELVANO_ERR_HEADER: return "is not a recording (bad header, or no frames found)";
    case QELVANO_ERR_VERSION: return "has a header version this library does not know";
    default: return "cannot be played";
    }
}

// Plays until every channel has ended (or the user quits). True when quit by the user.
class Session {
public:
    // Keeps references to the options and the channels, so both must outlive the session. ended_
    // gets its size here, so no channel may be added or removed while Run is going.
    Session(const Options &o, std::vector<std::unique_ptr<Channel>> &channels, X11View *view)
        : options_(o), channels_(channels), view_(view), ended_(channels.size(), false)
    {
    }

    // Each turn handles at most one window event, or sleeps 20 ms without a window, then looks for
    // quiet ends, the snapshot and the status line. AllEnded is tested only at the top, so a
    // channel that ends during a turn can still have its snapshot taken in that turn.
    void Run()
    {
        int64_t lastStatus = 0;
        // Without a path the snapshot counts as taken, which switches the block below off.
        bool snapshotTaken = options_.snapshotPath.empty();
        const bool tty = isatty(STDERR_FILENO);
        while (!AllEnded() && !quit_) {
            if (view_) {
                const ViewEvent e = view_->Next(50);
                if (e.kind == ViewEvent::Kind::Key)
                    OnKey(e.key);
                else if (e.kind == ViewEvent::Kind::EndOfFile)
                    OnEnd(e.port);
                else if (e.kind == ViewEvent::Kind::Closed)
                    quit_ = true;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            DetectQuietEnds();
            // Position() is 0 until a picture has come, so a snapshot at time 0 would pass the
            // time test at once; the picture count holds it back until there is something to save.
            if (!snapshotTaken && !channels_[0]->IsStream() &&
                channels_[0]->Position() >= options_.snapshotAtMs && channels_[0]->Pictures() > 0) {
                // Set before the attempt, so a failed write is reported once and not tried again
                // every turn.
                snapshotTaken = true;
                if (channels_[0]->Snapshot(options_.snapshotPath))
                    std::fprintf(stderr, "\nsnapshot: %s\n", options_.snapshotPath.c_str());
                else
                    std::fprintf(stderr, "\nsnapshot: %s could not be written\n", options_.snapshotPath.c_str());
            }
            if (NowMs() - lastStatus >= 250) {
                lastStatus = NowMs();
                PrintStatus(tty);
            }
        }
        PrintStatus(tty);
        std::fprintf(stderr, "\n");
    }

private:
    bool AllEnded() const
    {
        for (bool e : ended_)
            if (!e)
                return false;
        return true;
    }

    // Returns the number of channels when no channel has the port, which OnEnd takes as a reason
    // to do nothing.
    size_t IndexOf(int32_t port) const
    {
        for (size_t i = 0; i < channels_.size(); ++i)
            if (channels_[i]->Port() == port)
                return i;
        return channels_.size();
    }

    // Reached from the window's end message and from DetectQuietEnds. With --loop the channel is
    // never marked as ended, so Run goes on until the user quits.
    void OnEnd(int32_t port)
    {
        const size_t i = IndexOf(port);
        if (i == channels_.size())
            return;
        if (options_.loop)
            channels_[i]->Restart();
        else
            ended_[i] = true;
    }

    // Without a window there is no end message: a file has ended once all of it was read
    // and no picture came for half a second; a stream once it was pushed whole and
    // no picture came for a second.
    void DetectQuietEnds()
    {
        if (view_)
            return;
        const int64_t now = NowMs();
        for (size_t i = 0; i < channels_.size(); ++i) {
            Channel &c = *channels_[i];
            // A paused channel brings no pictures, so its silence says nothing about the end.
            // Stepping pauses too.
            if (ended_[i] || c.Paused())
                continue;
            const int64_t last = c.LastPictureAt();
            const bool read = c.IsStream() ? c.PushDone() : QELVANO_GetPlayedTime(c.Port()) >= c.Duration();
            const int64_t quiet = c.IsStream() ? 1000 : 500;
            // Before the first picture last is 0, which would look like a very long silence. For a
            // file read to its end with its last picture at 10000, a turn at 10480 leaves it
            // running and one at 10500 ends it.
            if (read && last != 0 && now - last >= quiet)
                OnEnd(c.Port());
        }
    }

    // A key acts on every channel, not on a chosen tile. Fullscreen belongs to the one window and
    // is handled after the loop, as toggling it once per channel would cancel out with two
    // channels.
    void OnKey(Key key)
    {
        for (auto &c : channels_) {
            switch (key) {
            case Key::Quit: quit_ = true; break;
            case Key::Pause: c->TogglePause(); break;
            case Key::Step: c->Step(); break;
            case Key::Slower: c->Slower(); break;
            case Key::Faster: c->Faster(); break;
            case Key::Normal: c->NormalSpeed(); break;
            case Key::Back5: c->SeekBy(-5000); break;
            case Key::Forward5: c->SeekBy(5000); break;
            case Key::Back60: c->SeekBy(-60000); break;
            case Key::Forward60: c->SeekBy(60000); break;
            case Key::Snapshot: {
                const std::string path = c->Snapshot();
                std::fprintf(stderr, "\nsnapshot: %s\n", path.empty() ? "not written" : path.c_str());
                break;
            }
            case Key::Mute: c->ToggleMute(); break;
            case Key::VolumeDown: c->ChangeVolume(-1); break;
            case Key::VolumeUp: c->ChangeVolume(1); break;
            case Key::Fullscreen: break;
            case Key::Nothing: break;
            }
        }
        if (key == Key::Fullscreen && view_)
            view_->ToggleFullscreen();
    }

    // The picture count is the sum over all channels, while the channel handed on for the line is
    // the first.
    void PrintStatus(bool tty)
    {
        uint64_t pictures = 0;
        for (auto &c : channels_)
            pictures += c->Pictures();
        const Channel &first = *channels_[0];
        const std::string line = view_ ? StatusLine(first, pictures) : ProgressBar(first, pictures);
        // On a terminal the line is rewritten in place: \r goes back to its start and the padding
        // to 78 columns wipes what a longer line left behind. Elsewhere each status gets a line of
        // its own.
        std::fprintf(stderr, tty ? "\r%-78s" : "%s\n", line.c_str());
        std::fflush(stderr);
    }

    const Options &options_;
    std::vector<std::unique_ptr<Channel>> &channels_;
    // Null when headless; Run then sleeps instead of waiting for events, and ends are found by
    // DetectQuietEnds.
    X11View *view_;
    // By position in channels_, not by port; IndexOf translates.
    std::vector<bool> ended_;
    bool quit_ = false;
};

} // namespace

// The returns up to the window's opening come before QELVANO_Initial and have nothing to undo.
// After it, failures only set status, so that control still reaches the closing of the channels
// and QELVANO_Free at the end.
int main(int argc, char **argv)
{
    const ParseResult parsed = ParseOptions(argc, argv);
    if (parsed.help) {
        std::fputs(kUsage, stdout);
        return kOk;
    }
    if (!parsed.options) {
        std::fprintf(stderr, "qelvano-play: %s\n%s", parsed.error.c_str(), kUsage);
        return kBadUsage;
    }
    const Options &o = *parsed.options;
    const char *display = std::getenv("DISPLAY");
    // A DISPLAY that is set but empty counts as no display.
    const bool headless = o.headless || !display || !*display;
    // The backends are chosen at the library's first use: before QELVANO_Initial.
    if (headless)
        setenv("QELVANO_VIDEO", "virtual", 1);
    if (!o.audioOut.empty())
        setenv("QELVANO_AUDIO", ("virtual:" + o.audioOut).c_str(), 1);

    std::unique_ptr<X11View> view;
    if (!headless) {
        std::string error;
        view = X11View::Open(error);
        if (!view) {
            std::fprintf(stderr, "qelvano-play: %s (use --headless to play without a window)\n",
                         error.c_str());
            return kNoDisplay;
        }
    }

    QELVANO_Initial(0);
    // Held by pointer because a Channel registers its own address for the decode callback and its
    // pushing thread uses it, so it must not move when the vector grows.
    std::vector<std::unique_ptr<Channel>> channels;
    int status = kOk;
    for (size_t i = 0; i < o.recordings.size() && status == kOk; ++i) {
        auto c = std::make_unique<Channel>(int32_t(i), o.recordings[i], o.stream);
        const int32_t r = c->Open();
        if (r != QELVANO_OK) {
            std::fprintf(stderr, "qelvano-play: %s %s\n", o.recordings[i].c_str(), OpenFailure(r));
            status = r == QELVANO_ERR_OPEN ? kUnreadable : kNotARecording;
        }
        // A channel that failed to open is added as well; the loop then stops on status.
        channels.push_back(std::move(c));
    }
    if (status == kOk) {
        // Window 0 stands for none, so headless channels play with the callback only.
        std::vector<QELVANO_HWND> windows(channels.size(), 0);
        if (view)
            windows = view->Show(int(channels.size()), 704, 576, "qelvano-play");
        for (size_t i = 0; i < channels.size(); ++i) {
            // The loop goes on after a failure, so every channel that cannot play is named.
            if (channels[i]->Play(windows[i], X11View::kEndMessage) != QELVANO_OK) {
                std::fprintf(stderr, "qelvano-play: %s cannot be played\n", channels[i]->Path().c_str());
                status = kNotARecording;
            }
        }
        // Only the first channel is recorded, here and for ASF. A recording that cannot start is
        // reported but leaves status alone, and playback goes on.
        if (status == kOk && !o.record.empty() && !channels[0]->StartRecording(o.record))
            std::fprintf(stderr, "qelvano-play: cannot record into %s\n", o.record.c_str());
        if (status == kOk && !o.asf.empty() && !channels[0]->StartAsf(o.asf))
            std::fprintf(stderr, "qelvano-play: cannot record into %s\n", o.asf.c_str());
        if (status == kOk) {
            Session session(o, channels, view.get());
            session.Run();
        }
    }
    // Must come before QELVANO_Free: the destructors join the pushing threads, which call into the
    // library, and then close their ports.
    channels.clear(); // closes every port, which ends the recordings
    QELVANO_Free();
    if (!o.audioOut.empty() && status == kOk)
        std::fprintf(stderr, "sound: %s\n", o.audioOut.c_str());
    return status;
}
