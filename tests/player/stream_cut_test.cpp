// The stream player's cut: real recordings pushed in every piece size against their
// frame lists, each frame cut out in the call that brings its last byte; joining
// mid-stream where MPEG-4 key frames hold false syncs, refusals and the resync at the
// next key frame, damage, garbage, long calls and the buffer's limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <set>

#include "format/frame_header.h"
#include "player/stream_cut.h"
#include "tests/player/recording.h"
#include "tests/support/live_push.h"

namespace qelvano::player {
namespace {

using testing::ListedFrame;
using testing::Pieces;

struct Delivered {
    std::vector<uint8_t> record;
    uint64_t pushedEnd = 0; // stream bytes pushed when the frame was cut out
    uint64_t callStart = 0; // stream bytes pushed before that call
};

struct Pushed {
    size_t record = 0; // index into the delivered records
    bool video = false;
    bool discontinuity = false;
};

// Keeps what the cut delivers; refuses the video pushes a test chooses.
class TestSink final : public FrameSink {
public:
    void Record(const uint8_t *record, uint32_t length) override
    {
        delivered.push_back({{record, record + length}, pushedEnd, callStart});
    }
    bool PushVideo(const uint8_t *, uint32_t, bool discontinuity) override
    {
        const size_t n = videoPushes++;
        if (refuse && refuse(n))
            return false;
        pushed.push_back({delivered.size() - 1, true, discontinuity});
        return true;
    }
    void PushAudio(const uint8_t *, uint32_t, bool discontinuity) override
    {
        pushed.push_back({delivered.size() - 1, false, discontinuity});
    }

    std::vector<Delivered> delivered;
    std::vector<Pushed> pushed;
    std::function<bool(size_t)> refuse; // by the number of the video push
    size_t videoPushes = 0;
    uint64_t pushedEnd = 0, callStart = 0;
};

struct Harness {
    TestSink sink;
    std::unique_ptr<StreamCut> cut = std::make_unique<StreamCut>(sink);

    void Push(std::span<const uint8_t> bytes, const Pieces &pieces)
    {
        testing::PushLive(bytes, pieces, testing::Pace::AsFastAsAccepted,
                          [&](const uint8_t *d, uint32_t n) {
                              sink.callStart = sink.pushedEnd;
                              sink.pushedEnd += n;
                              cut->Input(d, n);
                              EXPECT_LE(cut->Held(), StreamCut::kDataArea);
                              return true;
                          });
    }
};

// Checks that the records are the listed frames from `first` on to the last, in order,
// each cut out in the call that brought its last byte; the first, whose start the cut
// has to confirm, in the call that completed the header behind it.
void ExpectFrames(const std::vector<uint8_t> &file, const std::vector<ListedFrame> &list,
                  size_t first, const std::vector<Delivered> &got, uint64_t pushedFrom,
                  const std::string &what)
{
    ASSERT_EQ(got.size(), list.size() - first) << what;
    for (size_t i = 0; i < got.size(); ++i) {
        const ListedFrame &f = list[first + i];
        const std::vector<uint8_t> expected = testing::FrameRecord(file, f);
        ASSERT_EQ(got[i].record, expected) << what << ": frame " << f.index;
        const format::FrameDescriptor d = format::ReadDescriptor(got[i].record.data());
        EXPECT_EQ(d.timestamp, f.timestamp);
        EXPECT_EQ(d.keyFlag != 0, f.key);
        EXPECT_EQ(d.sequence, f.sequence);
        EXPECT_EQ(d.embeddedLength, f.EmbeddedLength());
        EXPECT_EQ(int32_t(d.videoLength), f.video);
        EXPECT_EQ(d.audioLength, f.audio);
        EXPECT_EQ(d.kind, f.longForm ? 2u : 1u);
        if (f.longForm) {
            EXPECT_EQ(d.carried, uint32_t(f.index)); // the content's carried value
        }
        const uint64_t due = (i == 0 ? list[first + 1].offset + StreamCut::kHeaderRoom
                                     : f.offset + f.Size()) -
                             pushedFrom;
        EXPECT_GE(got[i].pushedEnd, due) << what << ": frame " << f.index;
        EXPECT_LT(got[i].callStart, due) << what << ": frame " << f.index;
    }
}

const char *const kRecordings[] = {
    "mpeg4_short_v1",      "mpeg4_long_v2_mp2_24k",     "mpeg4_long_v1_mp2_32k_12s",
    "h264_short_v1",       "h264_short_v1_midgop",      "h264_short_v1_mp2_16k",
    "h264_short_v2_12s",   "h264_long_v2_embedded_12s", "h264_short_v1_wrapped_12s",
};

std::string Content(const std::string &name, const char *ext)
{
    return "content/" + name + ext;
}

TEST(StreamCut, EveryFrameOnceInEveryPieceSize)
{
    for (const char *name : kRecordings) {
        const auto file = testing::ReadFileBytes(Content(name, ".qvr"));
        const auto list = testing::ReadFrameList(Content(name, ".list"));
        ASSERT_GT(list.size(), 2u) << name;
        for (const Pieces &pieces : testing::StandardPieces(7)) {
            // The file as a stream: its header is skipped as bytes that form no frame.
            Harness h;
            h.Push(file, pieces);
            ExpectFrames(file, list, 0, h.sink.delivered, 0, std::string(name) + ", " + pieces.Name());
            // From the first frame on everything is pushed: the stream began at a key frame
            // (a recording in mid-GOP waits for its first one).
            const auto firstKey = std::find_if(list.begin(), list.end(), [](auto &f) { return f.key; });
            ASSERT_FALSE(h.sink.pushed.empty());
            EXPECT_EQ(h.sink.pushed.front().record, size_t(firstKey - list.begin())) << name;
            EXPECT_TRUE(h.sink.pushed.front().discontinuity);
            EXPECT_EQ(h.sink.pushed.size(), h.sink.delivered.size() - size_t(firstKey - list.begin()));
            EXPECT_TRUE(std::none_of(h.sink.pushed.begin() + 1, h.sink.pushed.end(),
                                     [](auto &p) { return p.discontinuity; }))
                << name;
            EXPECT_TRUE(h.cut->Resync() == false);
        }
    }
}

TEST(StreamCut, JoiningInsideMpeg4KeyFramesReachesTheNextKeyFrame)
{
    std::mt19937 random(12);
    for (const char *name : {"mpeg4_short_v1", "mpeg4_long_v2_mp2_24k", "mpeg4_long_v1_mp2_32k_12s"}) {
        const auto file = testing::ReadFileBytes(Content(name, ".qvr"));
        const auto list = testing::ReadFrameList(Content(name, ".list"));
        std::vector<ListedFrame> keys;
        std::copy_if(list.begin(), list.end() - 1, std::back_inserter(keys), [](auto &f) { return f.key; });
        ASSERT_GE(keys.size(), 3u);
        for (int trial = 0; trial < 24; ++trial) {
            const ListedFrame &key = keys[random() % (keys.size() - 1)];
            // Most joins land among the false syncs near the start of the payload.
            const uint64_t within = trial % 3 == 0 ? 1 + random() % (key.Size() - 1) : 1 + random() % 80;
            const uint64_t join = key.offset + within;
            Harness h;
            h.Push(std::span(file).subspan(join), Pieces::RandomBetween(1, 2000, uint32_t(trial)));
            const size_t next = size_t(std::find_if(list.begin(), list.end(),
                                                    [&](auto &f) { return f.offset > join; }) -
                                       list.begin());
            const std::string what = std::string(name) + " joined at " + std::to_string(join);
            ExpectFrames(file, list, next, h.sink.delivered, join, what);
            // The engine sees nothing before the next key frame, which is marked.
            const size_t nextKey = size_t(std::find_if(list.begin() + ptrdiff_t(next), list.end(),
                                                       [](auto &f) { return f.key; }) -
                                          list.begin());
            ASSERT_FALSE(h.sink.pushed.empty()) << what;
            EXPECT_EQ(h.sink.pushed.front().record, nextKey - next) << what;
            EXPECT_TRUE(h.sink.pushed.front().video && h.sink.pushed.front().discontinuity) << what;
        }
    }
}

TEST(StreamCut, RefusedFrameDropsToTheNextKeyFrame)
{
    const std::string name = "mpeg4_long_v1_mp2_32k_12s";
    const auto file = testing::ReadFileBytes(Content(name, ".qvr"));
    const auto list = testing::ReadFrameList(Content(name, ".list"));
    Harness h;
    // The 30th, 31st and 140th video pushes are refused (the queue was full).
    const std::set<size_t> refused = {30, 31, 140};
    h.sink.refuse = [&](size_t n) { return refused.count(n) > 0; };
    h.Push(file, Pieces::Of(1400));
    ASSERT_EQ(h.sink.delivered.size(), list.size()); // the recordings see everything

    // Replay the rule on the list: after a refusal nothing goes until a key frame.
    std::vector<Pushed> expected;
    bool resync = true;
    size_t videoPushes = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        const ListedFrame &f = list[i];
        if (resync && !f.key)
            continue;
        if (f.video > 0) {
            if (refused.count(videoPushes++)) {
                resync = true;
                continue;
            }
            expected.push_back({i, true, resync});
            resync = false;
        } else {
            expected.push_back({i, false, resync});
        }
    }
    ASSERT_EQ(h.sink.pushed.size(), expected.size());
    size_t marked = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(h.sink.pushed[i].record, expected[i].record) << i;
        EXPECT_EQ(h.sink.pushed[i].discontinuity, expected[i].discontinuity) << i;
        if (h.sink.pushed[i].discontinuity) {
            EXPECT_TRUE(list[expected[i].record].key);
            ++marked;
        }
    }
    EXPECT_EQ(marked, 3u); // the start and the two key frames after the refusals
    // A frame refused and its successors up to the next key frame are lost, sound too.
    EXPECT_LT(expected.size(), list.size() - 2 * 25);
}

// Frame by frame, one call each, as a camera sends them, with one picture damaged in
// the ways a stream is: the damaged frame is lost, the next one goes once the frame
// behind it has confirmed its start, and from then on each frame goes in its own call.
TEST(StreamCut, DamageInFramesPushedOneByOneCostsTheDamagedFrameAlone)
{
    struct Damage {
        const char *what;
        int32_t lengthChange; // of the frame header's video length
        size_t bytesLost;     // from the middle of the payload
    };
    const Damage damages[] = {
        {"a packet lost", 0, 700},
        {"video length 300 too large", 300, 0},
        {"video length 300 too small", -300, 0},
    };
    for (const char *name : {"h264_short_v1_mp2_16k", "mpeg4_long_v2_mp2_24k"}) {
        const auto file = testing::ReadFileBytes(Content(name, ".qvr"));
        const auto list = testing::ReadFrameList(Content(name, ".list"));
        // A picture in the middle whose damage reaches into the next two frames at most.
        size_t k = list.size() / 2;
        while (k + 3 < list.size() &&
               !(list[k].video > 1400 && list[k + 1].Size() + list[k + 2].Size() > 800))
            ++k;
        ASSERT_LT(k + 3, list.size()) << name;
        for (const Damage &damage : damages) {
            const std::string what = std::string(name) + ", " + damage.what;
            std::vector<std::vector<uint8_t>> calls;
            for (const ListedFrame &f : list)
                calls.emplace_back(file.begin() + ptrdiff_t(f.offset),
                                   file.begin() + ptrdiff_t(f.offset + f.Size()));
            std::vector<uint8_t> &hit = calls[k];
            auto h = format::ParseFrameHeader(hit);
            ASSERT_TRUE(h) << what;
            h->videoLength += damage.lengthChange;
            format::SerializeFrameHeader(*h, hit.data());
            const ptrdiff_t middle = ptrdiff_t(hit.size() / 2);
            hit.erase(hit.begin() + middle, hit.begin() + middle + ptrdiff_t(damage.bytesLost));

            Harness harness;
            std::vector<size_t> callOf; // the call in which each delivered frame went
            for (size_t c = 0; c < calls.size(); ++c) {
                harness.cut->Input(calls[c].data(), calls[c].size());
                callOf.resize(harness.sink.delivered.size(), c);
            }
            const auto &got = harness.sink.delivered;
            ASSERT_EQ(got.size(), list.size() - 1) << what;
            for (size_t i = 0, d = 0; i < list.size(); ++i) {
                if (i == k)
                    continue;
                ASSERT_EQ(got[d].record, testing::FrameRecord(file, list[i])) << what << ": frame " << i;
                // The first frame and the one behind the damage wait for the next call.
                EXPECT_EQ(callOf[d], i == 0 || i == k + 1 ? i + 1 : i) << what << ": frame " << i;
                ++d;
            }
        }
    }
}

// A hand-built stream: pictures of 1000 bytes, key every 5, sound between.
testing::Recording SmallStream(int pictures)
{
    testing::Recording r;
    for (int i = 0; i < pictures; ++i) {
        r.Video(uint32_t(40 * i), 1000, i % 5 == 0);
        r.Sound(uint32_t(40 * i + 20), 200);
    }
    return r;
}

TEST(StreamCut, HeaderOfAFrameTooLargeToHoldIsNoFrameStart)
{
    // A false header announcing more than the data area, then the stream: each frame
    // still goes as soon as the header behind it has arrived.
    testing::Recording r = SmallStream(20);
    std::vector<uint8_t> stream;
    for (int32_t video : {int32_t(StreamCut::kDataArea), int32_t(StreamCut::kMaxFrameSize - 15)}) {
        uint8_t fake[16];
        format::SerializeFrameHeader(format::MakeShortHeader(7, video, 0, true, 0), fake);
        stream.assign(fake, fake + 16);
        stream.insert(stream.end(), r.bytes.begin() + 60, r.bytes.end());
        Harness h;
        h.Push(stream, Pieces::Of(1400));
        // 40 frames; the fake one of kMaxFrameSize + 1 bytes never counts.
        EXPECT_EQ(h.sink.delivered.size(), 40u) << video;
    }
    // One that can just be held is waited for: its frame completes only with 388 KiB
    // more, and until then the real frames behind it wait.
    Harness h;
    uint8_t fake[16];
    format::SerializeFrameHeader(format::MakeShortHeader(7, int32_t(StreamCut::kMaxFrameSize - 16), 0, true, 0), fake);
    stream.assign(fake, fake + 16);
    stream.insert(stream.end(), r.bytes.begin() + 60, r.bytes.end());
    h.Push(stream, Pieces::Of(1400));
    EXPECT_TRUE(h.sink.delivered.empty());
    EXPECT_EQ(h.cut->Held(), stream.size());
}

TEST(StreamCut, GarbageIsSkippedAndTheStreamRecovers)
{
    const std::string name = "h264_short_v1_mp2_16k";
    const auto file = testing::ReadFileBytes(Content(name, ".qvr"));
    const auto list = testing::ReadFrameList(Content(name, ".list"));
    std::mt19937 random(5);
    // Garbage after every 20th frame: random bytes with syncs of any lengths in them.
    std::vector<uint8_t> stream(file.begin(), file.begin() + ptrdiff_t(list[0].offset));
    std::vector<size_t> garbageBefore; // frame indices that follow a garbage run
    for (size_t i = 0; i < list.size(); ++i) {
        if (i % 20 == 10) {
            garbageBefore.push_back(i);
            const size_t n = 1 + random() % 3000;
            for (size_t k = 0; k < n; ++k)
                stream.push_back(uint8_t(random()));
            for (int s = 0; s < 6; ++s) {
                uint8_t h[28];
                const uint32_t v = random(), a = random();
                format::WriteU32(h, s % 2 ? format::kShortSync : format::kLongSync);
                for (int k = 4; k < 28; k += 4)
                    format::WriteU32(h + k, s < 3 ? v % 5000 : v);
                format::WriteU16(h + 12, uint16_t(a));
                stream.insert(stream.end() - ptrdiff_t(random() % std::min<size_t>(n, 100)), h, h + 28);
            }
        }
        stream.insert(stream.end(), file.begin() + ptrdiff_t(list[i].offset),
                      file.begin() + ptrdiff_t(list[i].offset + list[i].Size()));
    }
    for (const Pieces &pieces : testing::StandardPieces(3)) {
        Harness h;
        h.Push(stream, pieces);
        // Every real frame arrives, whatever the garbage announced, except the frame in
        // front of a garbage run that came in the same call (its follower is seen not
        // to be a frame start). One byte at a time, that frame goes before the garbage.
        std::vector<std::vector<uint8_t>> real;
        for (const Delivered &d : h.sink.delivered) {
            const auto it = std::find_if(list.begin(), list.end(), [&](const ListedFrame &f) {
                return testing::FrameRecord(file, f) == d.record;
            });
            if (it != list.end())
                real.push_back(d.record);
        }
        const bool oneByOne = pieces.kind == Pieces::Kind::Fixed && pieces.size == 1;
        EXPECT_GE(real.size(), list.size() - (oneByOne ? 0 : garbageBefore.size())) << pieces.Name();
        EXPECT_LE(h.sink.delivered.size() - real.size(), 2u) << pieces.Name(); // false frames
        // The engine is fed from a key frame after the last garbage run on.
        EXPECT_FALSE(h.cut->Resync()) << pieces.Name();
    }
}

TEST(StreamCut, AnyBytesInAnyPiecesStayInsideTheBuffer)
{
    std::mt19937 random(99);
    std::vector<uint8_t> noise(3 << 20);
    for (size_t i = 0; i < noise.size(); ++i) {
        noise[i] = uint8_t(random());
        // Frequent syncs with random lengths, so that the frame checks are reached.
        if (random() % 64 == 0 && i + 4 < noise.size()) {
            format::WriteU32(&noise[i], random() % 2 ? format::kShortSync : format::kLongSync);
            i += 3;
        }
    }
    for (const Pieces &pieces : {Pieces::RandomBetween(1, 2000, 1), Pieces::RandomBetween(1, 600000, 2),
                                 Pieces::Of(StreamCut::kDataArea), Pieces::Of(noise.size())}) {
        Harness h;
        h.Push(noise, pieces);
        for (const Delivered &d : h.sink.delivered) {
            const format::FrameDescriptor desc = format::ReadDescriptor(d.record.data());
            ASSERT_LE(d.record.size(), StreamCut::kRoom + StreamCut::kMaxFrameSize);
            ASSERT_EQ(d.record.size(), desc.PayloadOffset() +
                                           size_t(int32_t(desc.videoLength) > 0 ? desc.videoLength
                                                                                : desc.audioLength));
        }
    }
}

TEST(StreamCut, LongCallsAreTakenInPiecesThatFit)
{
    // A recording of 1.5 MB in one call: nothing is lost.
    const std::string name = "mpeg4_long_v1_mp2_32k_12s";
    const auto file = testing::ReadFileBytes(Content(name, ".qvr"));
    const auto list = testing::ReadFrameList(Content(name, ".list"));
    ASSERT_GT(file.size(), 3 * StreamCut::kDataArea);
    for (size_t piece : {file.size(), StreamCut::kDataArea + 1, 2 * StreamCut::kDataArea - 5}) {
        Harness h;
        h.Push(file, Pieces::Of(piece));
        ASSERT_EQ(h.sink.delivered.size(), list.size()) << piece;
        for (size_t i = 0; i < h.sink.delivered.size(); i += 37)
            EXPECT_EQ(h.sink.delivered[i].record, testing::FrameRecord(file, list[i])) << piece;
    }
}

TEST(StreamCut, BytesThatDoNotFitBehindTheHeldOnesReplaceThem)
{
    testing::Recording r = SmallStream(3);
    const std::vector<uint8_t> stream(r.bytes.begin() + 60, r.bytes.end());
    Harness h;
    h.cut->Input(stream.data(), 500); // half a frame held
    EXPECT_EQ(h.cut->Held(), 500u);
    // A call of exactly the data area is taken after the held bytes are dropped.
    std::vector<uint8_t> full(StreamCut::kDataArea, testing::kPayloadByte);
    std::copy(stream.begin(), stream.end(), full.begin());
    h.cut->Input(full.data(), uint32_t(full.size()));
    // 6 frames; the last is followed by bytes that cannot begin a frame: damaged.
    EXPECT_EQ(h.sink.delivered.size(), 5u);
    EXPECT_EQ(h.cut->Held(), 28u); // payload bytes: only a possible header's worth
    // Without frames in them, at most 28 bytes are carried to the next call.
    std::vector<uint8_t> junk(100000, 0);
    h.cut->Input(junk.data(), uint32_t(junk.size()));
    EXPECT_EQ(h.cut->Held(), 28u);
    EXPECT_EQ(h.sink.delivered.size(), 5u);
}

TEST(StreamCut, FrameWithVideoAndSoundIsNeverDelivered)
{
    // The bytes behind its video payload are its sound, not a frame start.
    testing::Recording r;
    r.Video(0, 800, true);
    r.Frame(format::MakeShortHeader(40, 800, 100, false, 1));
    r.Video(80, 800, false);
    r.Video(120, 800, false);
    Harness h;
    h.Push(std::span(r.bytes).subspan(60), Pieces::Of(64));
    ASSERT_EQ(h.sink.delivered.size(), 3u);
    EXPECT_EQ(format::ReadDescriptor(h.sink.delivered[0].record.data()).timestamp, 0u);
    EXPECT_EQ(format::ReadDescriptor(h.sink.delivered[1].record.data()).timestamp, 80u);
    EXPECT_EQ(format::ReadDescriptor(h.sink.delivered[2].record.data()).timestamp, 120u);
}

} // namespace
} // namespace qelvano::player
