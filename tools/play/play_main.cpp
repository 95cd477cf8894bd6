// qelvano-play: a host of the library through its public header. Plays one or more
// recordings tiled in one X11 window (or a recording pushed as a live stream), with the
// keys mpv and ffplay users know and an on-screen display; without a display it plays
// headless with a progress bar. It writes the picture at a given time, snapshots,
// recordings of what it plays and the sound on request, and checks each of them.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "qelvano/qelvano.h"
#include "tools/common/cli.h"
#include "tools/common/file_check.h"
#include "tools/common/time_text.h"
#include "tools/play/channel.h"
#include "tools/play/options.h"
#include "tools/play/osd.h"
#include "tools/play/recorded_output.h"
#include "tools/play/snapshot_at.h"
#include "tools/play/status.h"
#include "tools/play/x11_view.h"

namespace {

using namespace qelvano::play;
using namespace qelvano::tools;

// A steady clock, so that a change of the system's time cannot stretch or cut the intervals
// measured with it.
int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The library's refusal to open a recording, as the user's exit status and words.
int OpenFailure(const std::string &path, int32_t code)
{
    switch (code) {
    case QELVANO_ERR_OPEN: {
        // The library's code does not say why the open failed, so the path is examined again; when
        // that finds nothing wrong, the general words are used.
        const std::string problem = InputProblem(path);
        return Fail(kExitInput, path + ": " + (problem.empty() ? "cannot be opened" : problem));
    }
    case QELVANO_ERR_SIZE: return Fail(kExitNotRecording, path + ": not a recording: shorter than 4096 bytes");
    case QELVANO_ERR_HEADER:
        return Fail(kExitNotRecording, path + ": not a recording (no recorder header, or no picture found)");
    case QELVANO_ERR_VERSION:
        return Fail(kExitNotRecording, path + ": a recording of a header version the library does not know");
    default: return Fail(kExitNotRecording, path + ": cannot be played");
    }
}

// The window's title: the recordings' names.
std::string Title(const std::vector<std::unique_ptr<Channel>> &channels)
{
    // Needs at least one channel.
    std::string title = channels[0]->Name();
    for (size_t i = 1; i < channels.size(); ++i)
        title += ", " + channels[i]->Name();
    return title;
}

// Plays until every channel has ended (or the user quits).
class Session {
public:
    // Keeps references to the options and the channels, so both must outlive the session. A null
    // view means playing without a window, and ended_ holds one flag for each channel, in the same
    // order.
    Session(const Options &o, std::vector<std::unique_ptr<Channel>> &channels, X11View *view)
        : options_(o), channels_(channels), view_(view), ended_(channels.size(), false), osd_(o.osdLevel)
    {
    }

    // Takes one view event a turn, or sleeps when there is no window, then looks for quiet ends
    // and prints the status at most about four times a second. The loop is left only through
    // ended_ or quit_, which the handlers set.
    void Run()
    {
        int64_t lastStatus = 0;
        const bool tty = isatty(STDERR_FILENO);
        while (!AllEnded() && !quit_) {
            if (view_) {
                const ViewEvent e = view_->Next(40);
                switch (e.kind) {
                case ViewEvent::Kind::Key: OnKey(e.key); break;
                case ViewEvent::Kind::EndOfFile: OnEnd(e.port); break;
                case ViewEvent::Kind::Closed: quit_ = true; break;
                case ViewEvent::Kind::Exposed:
                    // This event names a tile, which is an index into channels_; the end event
                    // names a port, which OnEnd has to look up.
                    QELVANO_RefreshSurface(channels_[size_t(e.tile)]->Port());
                    break;
                case ViewEvent::Kind::Seek:
                    // The fraction is applied to each channel's own duration: 0.5 sends a
                    // recording of ten minutes to 5:00 and one of four minutes to 2:00.
                    for (auto &c : channels_)
                        c->SeekTo(uint32_t(e.fraction * c->Duration()));
                    osd_.ShowProgress(NowMs());
                    break;
                case ViewEvent::Kind::Pointer: osd_.ShowProgress(NowMs()); break;
                case ViewEvent::Kind::Idle: break;
                }
                // Composed anew on each turn, idle ones included, so that the position shown moves
                // on without any key being pressed.
                view_->SetOsd(osd_.Compose(Status(), int(channels_.size()), NowMs()));
            } else {
                // Keeps the loop from spinning, at the price of noticing a quiet end up to about
                // 20 ms late.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            DetectQuietEnds();
            if (NowMs() - lastStatus >= 250) {
                lastStatus = NowMs();
                PrintStatus(tty);
            }
        }
        // Once more after the loop, so that the last line shows the final counts; the line feed
        // then leaves the line that is rewritten in place on a terminal.
        PrintStatus(tty);
        std::fprintf(stderr, "\n");
    }

private:
    // The display follows the first channel; of the others only their number reaches it.
    OsdStatus Status() const
    {
        const Channel &c = *channels_[0];
        return {c.Position(), c.Duration(), c.IsStream(), SpeedText(c.Level()), c.Paused(), c.Muted()};
    }

    bool AllEnded() const { return std::all_of(ended_.begin(), ended_.end(), [](bool e) { return e; }); }

    // Gives the number of channels, which is no valid index, for a port that none of them has.
    size_t IndexOf(int32_t port) const
    {
        for (size_t i = 0; i < channels_.size(); ++i)
            if (channels_[i]->Port() == port)
                return i;
        return channels_.size();
    }

    // Reached from the window's end event and from DetectQuietEnds. When looping, the flag is
    // never set, so AllEnded stays false and only quitting ends Run.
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
        // With a window the end arrives as an event; going on here as well could handle the same
        // end twice and restart a looped channel again.
        if (view_)
            return;
        const int64_t now = NowMs();
        for (size_t i = 0; i < channels_.size(); ++i) {
            Channel &c = *channels_[i];
            // A paused channel gets no new pictures either, and its silence must not be taken for
            // the end.
            if (ended_[i] || c.Paused())
                continue;
            // Zero stands for no picture yet, so a channel that is slow to start is not counted as
            // ended. For a file read to its end whose last picture came at 10000 ms, the end is
            // taken at 10500; for a stream pushed whole, at 11000.
            const int64_t last = c.LastPictureAt();
            const bool read = c.IsStream() ? c.PushDone() : QELVANO_GetPlayedTime(c.Port()) >= c.Duration();
            const int64_t quiet = c.IsStream() ? 1000 : 500;
            if (read && last != 0 && now - last >= quiet)
                OnEnd(c.Port());
        }
    }

    void Message(const std::string &text) { osd_.Message(text, NowMs()); }

    // Works in three steps: keys that concern the window or the whole session are handled and
    // return, the others are applied to each channel, and then one message is shown. Only the
    // view's events lead here, so view_ is not null.
    void OnKey(Key key)
    {
        Channel &first = *channels_[0];
        switch (key) {
        case Key::Quit: quit_ = true; return;
        case Key::Fullscreen: view_->ToggleFullscreen(); return;
        case Key::Osd: osd_.CycleLevel(NowMs()); return;
        case Key::Aspect:
            view_->SetStretch(!view_->Stretched());
            Message(view_->Stretched() ? "Stretch" : "Keep aspect");
            return;
        case Key::Snapshot:
            for (auto &c : channels_) {
                std::string error;
                // Each channel is tried by itself, so a failure on one does not keep the others
                // from being saved. The line feed before the text gets off the status line, which
                // on a terminal has none of its own.
                if (auto path = c->Snapshot(options_.snapshotFormat, error)) {
                    std::fprintf(stderr, "\nsnapshot: %s\n", path->c_str());
                    Message("Snapshot " + *path);
                } else {
                    PrintError("snapshot: " + error);
                    Message("Snapshot failed: " + error);
                }
            }
            return;
        default:
            break;
        }
        for (auto &c : channels_) {
            switch (key) {
            case Key::Pause: c->TogglePause(); break;
            case Key::Step: c->Step(); break;
            case Key::Slower: c->Slower(); break;
            case Key::Faster: c->Faster(); break;
            case Key::Normal: c->NormalSpeed(); break;
            // Seek distances are in milliseconds, negative towards the start.
            case Key::Back5: c->SeekBy(-5000); break;
            case Key::Forward5: c->SeekBy(5000); break;
            case Key::Back60: c->SeekBy(-60000); break;
            case Key::Forward60: c->SeekBy(60000); break;
            case Key::Mute: c->ToggleMute(); break;
            case Key::VolumeDown: c->ChangeVolume(-1); break;
            case Key::VolumeUp: c->ChangeVolume(1); break;
            case Key::StepBack: c->StepBack(); break;
            case Key::ExactBack1: c->SeekExactBy(-1000); break;
            case Key::ExactForward1: c->SeekExactBy(1000); break;
            case Key::Backward: c->ToggleBackward(); break;
            case Key::ScanSlower: c->ScanSlower(); break;
            case Key::ScanFaster: c->ScanFaster(); break;
            default: break;
            }
        }
        // A second switch, so that the message appears once and not once a channel. It runs after
        // the change and so reports the new state, that of the first channel standing for all.
        switch (key) {
        case Key::Pause: Message(first.Paused() ? "Paused" : "Playing"); break;
        case Key::Step: Message("Step"); osd_.ShowProgress(NowMs()); break;
        case Key::Slower: case Key::Faster: case Key::Normal: Message("Speed " + SpeedText(first.Level())); break;
        case Key::Back5: case Key::Forward5: case Key::Back60: case Key::Forward60: osd_.ShowProgress(NowMs()); break;
        case Key::StepBack: Message("Step back"); osd_.ShowProgress(NowMs()); break;
        case Key::ExactBack1: case Key::ExactForward1: osd_.ShowProgress(NowMs()); break;
        case Key::Backward: Message(first.Direction() < 0 ? "Backward" : "Forward"); break;
        case Key::ScanSlower: case Key::ScanFaster:
            // A multiple of 0 means that no scan is running.
            Message(first.ScanMultiple() ? "Key frames x" + std::to_string(first.ScanMultiple()) : "Scan off");
            break;
        case Key::Mute:
            // Sound is asked for first, so that a recording without any says so, whatever its mute
            // state is.
            Message(!first.HasSound() ? "No sound" : first.Muted() ? "Muted" : "Sound on");
            break;
        case Key::VolumeDown: case Key::VolumeUp:
            Message(first.HasSound() ? "Volume " + std::to_string(first.VolumePercent()) + "%" : "No sound");
            break;
        default: break;
        }
    }

    void PrintStatus(bool tty)
    {
        // The picture count is the sum over all channels, while the rest of the line describes the
        // first.
        uint64_t pictures = 0;
        for (auto &c : channels_)
            pictures += c->Pictures();
        const Channel &first = *channels_[0];
        const std::string line = view_ ? StatusLine(first, pictures) : ProgressBar(first, pictures);
        // On a terminal the line is rewritten in place: \r goes back to its start, and padding to
        // 78 columns covers what a longer line left behind. Elsewhere, as in a log file, each
        // status gets its own line.
        std::fprintf(stderr, tty ? "\r%-78s" : "%s\n", line.c_str());
        std::fflush(stderr);
    }

    const Options &options_;
    std::vector<std::unique_ptr<Channel>> &channels_;
    X11View *view_;
    std::vector<bool> ended_;
    bool quit_ = false;
    Osd osd_;
};

// A recording made while playing, checked and described once it is closed.
struct Recording {
    std::string path;
    bool asf = false;
};

// Reads the finished file back instead of relying on the library's return codes alone. A recording
// that was refused midway is still described, since the part written may be usable, but the exit
// status reports the failure.
int CheckRecording(const Recording &r, uint64_t picturesPlayed, int32_t stopCode)
{
    if (stopCode == QELVANO_ERR_REFUSED)
        PrintError(r.path + ": the recording stopped early: " + WriteProblem(r.path));
    const RecordedOutput out = r.asf ? ReadAsfRecording(r.path) : ReadNativeRecording(r.path);
    if (!out.error.empty())
        return Fail(kExitOutput, r.path + ": " + out.error);
    // An empty recording is an error only if pictures were played; quitting before the first one
    // came is not.
    if (out.pictures == 0 && picturesPlayed > 0)
        return Fail(kExitOutput, r.path + ": nothing was written: " + WriteProblem(r.path));
    std::fprintf(stderr, "recorded: %s: %llu pictures, %s\n", r.path.c_str(),
                 static_cast<unsigned long long>(out.pictures), ClockText(out.durationMs).c_str());
    return stopCode == QELVANO_ERR_REFUSED ? kExitOutput : kExitOk;
}

// The WAV file the virtual sound device wrote: whole, as its header says.
int CheckSound(const std::string &path)
{
    // Opened at its end, so that the position is the size. A file that cannot be opened gets -1
    // and fails the first check below.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const std::streamoff size = in ? std::streamoff(in.tellg()) : -1;
    uint8_t h[44] = {};
    in.seekg(0);
    in.read(reinterpret_cast<char *>(h), sizeof h);
    if (size < 44 || in.gcount() != 44 || std::string(reinterpret_cast<char *>(h), 4) != "RIFF")
        return Fail(kExitOutput, path + ": no sound was written: " + WriteProblem(path));
    // Little-endian fields of the 44-byte header: the length of the sound data at 40 and the bytes
    // per second at 28.
    const uint32_t data = uint32_t(h[40]) | uint32_t(h[41]) << 8 | uint32_t(h[42]) << 16 | uint32_t(h[43]) << 24;
    const uint32_t byteRate = uint32_t(h[28]) | uint32_t(h[29]) << 8 | uint32_t(h[30]) << 16 | uint32_t(h[31]) << 24;
    // The sound data must run exactly to the end of the file: a length of 1000 asks for a size of
    // 1044.
    if (uint64_t(size) != 44 + uint64_t(data))
        return Fail(kExitOutput, path + ": the sound was not written whole: " + WriteProblem(path));
    // 352800 bytes at 176400 a second give 2000 ms. The product needs 64 bits, as it would pass 32
    // from about 4.3 MB of data on; a rate of 0 gives 0 instead of a division by zero.
    std::fprintf(stderr, "sound: %s: %s\n", path.c_str(),
                 ClockText(byteRate ? int64_t(uint64_t(data) * 1000 / byteRate) : 0).c_str());
    return kExitOk;
}

// The order of the steps matters: names are checked before anything is opened, backends chosen
// before the library starts, recordings begun before playing and ended before the ports close, and
// the sound file read only after that. Each early return leaves the cleanup to the destructors.
int Play(const Options &o)
{
    for (const std::string &path : o.recordings)
        if (std::string problem = InputProblem(path); !problem.empty())
            return Fail(kExitInput, path + ": " + problem);
    std::vector<std::string> outputs = {o.snapshotPath, o.audioOut, o.record, o.asf};
    for (const std::string &path : outputs) {
        if (path.empty())
            continue;
        if (std::string problem = OutputProblem(path); !problem.empty())
            return Fail(kExitOutput, path + ": " + problem);
        // Written into, a recording being played would be lost.
        for (const std::string &recording : o.recordings) {
            std::error_code ec;
            // Compares the files themselves and not their names, so another spelling or a link to
            // the same file is caught too. With ec, an output that does not exist yet gives false
            // instead of throwing.
            if (std::filesystem::equivalent(path, recording, ec))
                return Fail(kExitOutput, path + ": is a recording being played");
        }
    }

    const char *display = std::getenv("DISPLAY");
    // This tests whether a snapshot time was given, not its value, so 0 counts too. An empty
    // DISPLAY is the same as none.
    const bool headless = o.headless || o.snapshotAtMs || !display || !*display;
    // The backends are chosen at the library's first use: before QELVANO_Initial.
    if (headless)
        setenv("QELVANO_VIDEO", "virtual", 1);
    if (o.snapshotAtMs)
        setenv("QELVANO_AUDIO", "none", 1);
    // Set after the line above, so that a sound file asked for wins over "none".
    if (!o.audioOut.empty())
        setenv("QELVANO_AUDIO", ("virtual:" + o.audioOut).c_str(), 1);

    // Declared before the library object and so destroyed after it: the ports are closed while the
    // windows they draw into still exist.
    std::unique_ptr<X11View> view;
    if (!headless) {
        std::string error;
        view = X11View::Open(error);
        if (!view)
            return Fail(kExitNoDisplay, error + " (--headless plays without a window)");
    }

    QELVANO_Initial(0);
    // Closes every port (which ends their recordings) and the library, whatever return.
    struct Library {
        std::vector<std::unique_ptr<Channel>> channels;
        ~Library()
        {
            // Cleared by hand because members are destroyed only after this body, which would
            // close the ports after QELVANO_Free.
            channels.clear();
            QELVANO_Free();
        }
    } library;
    auto &channels = library.channels;
    for (size_t i = 0; i < o.recordings.size(); ++i) {
        // The port number is the recording's index. If one fails to open, the return closes those
        // opened before it.
        auto &c = channels.emplace_back(std::make_unique<Channel>(int32_t(i), o.recordings[i], o.stream));
        if (const int32_t r = c->Open(); r != QELVANO_OK)
            return OpenFailure(o.recordings[i], r);
    }
    Channel &first = *channels[0];
    // The sound file is tied to the first recording, so only that one must have sound.
    if (!o.audioOut.empty() && !first.HasSound())
        return Fail(kExitNotRecording, first.Path() + ": has no sound to write to " + o.audioOut);

    // A snapshot run ends here, before any recording is begun or window shown.
    if (o.snapshotAtMs) {
        const SnapshotOutcome s = SnapshotAt(first, *o.snapshotAtMs, o.snapshotPath);
        if (s.status == kExitOk)
            std::fprintf(stderr, "%s\n", s.message.c_str());
        else
            PrintError(s.message);
        return s.status;
    }

    // Recordings begin before playing, so that they hold every picture from the first.
    std::vector<Recording> recordings;
    if (!o.record.empty()) {
        // Only the first channel is recorded, here and for ASF below.
        if (QELVANO_StartMp4Capture(first.Port(), o.record.c_str()) != QELVANO_OK)
            return Fail(kExitOutput, o.record + ": cannot be recorded into: " + WriteProblem(o.record));
        recordings.push_back({o.record, false});
    }
    if (!o.asf.empty()) {
        if (QELVANO_StartASFFileCap(first.Port(), o.asf.c_str(), 0) != QELVANO_OK)
            return Fail(kExitOutput, o.asf + ": cannot be recorded into: " + WriteProblem(o.asf));
        recordings.push_back({o.asf, true});
    }

    // Stays all zeros without a view, and zero is then what Play gets as its window.
    std::vector<QELVANO_HWND> windows(channels.size(), 0);
    if (view) {
        std::vector<TileContent> tiles;
        for (const auto &c : channels)
            tiles.push_back({{c->Probe().header.width, c->Probe().header.height}, c->Name()});
        windows = view->Show(tiles, Title(channels));
        view->SetStretch(o.stretch);
    }
    if (o.startMs)
        for (const auto &c : channels)
            c->SeekExactTo(*o.startMs);
    for (size_t i = 0; i < channels.size(); ++i)
        if (channels[i]->Play(windows[i], X11View::kEndMessage) != QELVANO_OK)
            return Fail(kExitNotRecording, channels[i]->Path() + ": cannot be played");
    Session(o, channels, view.get()).Run();

    // The recordings end before the port closes, so that their outcome can be read.
    const int32_t asfStop = o.asf.empty() ? QELVANO_OK : QELVANO_StopCapture(first.Port());
    if (!o.record.empty())
        QELVANO_StopMp4Capture(first.Port());
    // Read now, because the channel is gone once the channels are cleared below.
    const uint64_t played = first.Pictures();
    int status = kExitOk;
    for (const Recording &r : recordings)
        status = std::max(status, CheckRecording(r, played, r.asf ? asfStop : QELVANO_OK));
    // From here on `first` refers to a destroyed channel and must not be used.
    channels.clear(); // the sound device closes its file with the last port
    if (!o.audioOut.empty())
        status = std::max(status, CheckSound(o.audioOut));
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    SetProgramName("qelvano-play");
    const ParseResult parsed = ParseOptions(argc, argv);
    if (parsed.help) {
        std::fputs(UsageText().c_str(), stdout);
        return kExitOk;
    }
    // The options are empty when the command line could not be parsed, so this has to come before
    // they are dereferenced.
    if (!parsed.options)
        return UsageError(parsed.error);
    return Play(*parsed.options);
}
