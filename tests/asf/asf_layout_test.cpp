// Layout of the files the ASF writer makes, read back with the tests' own parser from
// the bytes the writer hands to its sink.
#include <gtest/gtest.h>

#include <chrono>
#include <numeric>

#include "asf_test_support.h"

using namespace asftest;
using qelvano::asf::AsfWriter;
using qelvano::asf::CreateAsfWriter;

namespace {

constexpr uint32_t kDivx = 'D' | 'I' << 8 | 'V' << 16 | 'X' << 24;

struct Recording {
    std::unique_ptr<AsfWriter> writer = CreateAsfWriter();
    Capture capture;

    // The players' configuration sequence.
    explicit Recording(int streams = 2, uint16_t codec = 85, int broadcast = 0)
    {
        writer->SetAudioCodec(codec);
        writer->SetFourCC("DIVX");
        writer->SetStreams(streams);
        writer->SetAudioFormat(1, 48000, 8000);
        writer->SetVideoFormat(320, 240);
        writer->SetBroadcast(broadcast);
        capture.Attach(*writer);
    }
    void Video(size_t n, uint32_t t, bool key, uint8_t fill = 0x11)
    {
        Bytes b(n, fill);
        writer->WriteFrame(b.data(), uint32_t(n), nullptr, 0, t, key);
    }
    void Audio(size_t n, uint32_t t, uint8_t fill = 0x22)
    {
        Bytes b(n, fill);
        writer->WriteFrame(nullptr, 0, b.data(), uint32_t(n), t, 0);
    }
    AsfFile Finish()
    {
        writer->Close();
        return Parse(capture.file);
    }
};

const Object *Find(const AsfFile &f, const char *guid)
{
    Bytes g = GuidBytes(guid);
    for (const Object &o : f.objects)
        if (o.guid == g)
            return &o;
    return nullptr;
}

const char *kStreamProperties = "B7DC0791-A9B7-11CF-8EE6-00C00C205365";

} // namespace

TEST(AsfLayout, HeaderSizesFollowTheStreams)
{
    struct Case {
        int streams;
        uint16_t codec;
        size_t header;
        uint32_t objects;
    } cases[] = {
        {1, 85, 583, 4}, {2, 20, 688, 5}, {2, 85, 700, 5}, {0, 85, 571, 4}, {0, 20, 559, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "streams " << c.streams << " codec " << c.codec);
        Recording r(c.streams, c.codec);
        ASSERT_EQ(r.writer->OpenToSink(), 0);
        ASSERT_EQ(r.capture.kinds, std::vector<int32_t>{1});
        ASSERT_EQ(r.capture.lengths[0], c.header + 50);
        AsfFile f = Parse(r.capture.file);
        EXPECT_EQ(f.headerSize, c.header);
        EXPECT_EQ(f.headerObjects, c.objects);
        EXPECT_EQ(f.dataOffset, c.header);
        // At open: a broadcast file of unknown length, so that an unfinished file reads.
        EXPECT_EQ(f.props.flags, 1u);
        EXPECT_EQ(f.props.packets, 0xFFFFFFFFu);
        EXPECT_EQ(f.props.fileSize, 0u);
        EXPECT_EQ(f.dataSize, 50u);
        EXPECT_EQ(f.dataPackets, 0u);
        EXPECT_EQ(f.props.preroll, 100u);
        EXPECT_EQ(f.props.minPacket, 8000u);
        // The same file ID in the file properties and data objects.
        EXPECT_EQ(f.fileIds[0], f.fileIds[1]);
    }
}

TEST(AsfLayout, VideoOnlyFileOffsets)
{
    Recording r(1);
    r.writer->SetMaxBitrate(123456);
    ASSERT_EQ(r.writer->OpenToSink(), 0);
    const uint64_t created = Parse(r.capture.file).props.creation;
    EXPECT_EQ(Parse(r.capture.file).props.maxBitrate, 123456u);
    for (int i = 0; i < 30; i++)
        r.Video(i % 10 ? 1500 : 9000, 1000 + 40 * i, i % 10 == 0);
    AsfFile f = r.Finish();
    EXPECT_EQ(f.dataOffset, 583u);
    ASSERT_FALSE(f.packets.empty());
    EXPECT_EQ(f.packets[0].fileOffset, 633u);
    EXPECT_EQ(r.capture.file.size(), 633 + 8000 * f.packets.size() + f.indexSize);
    EXPECT_EQ(f.props.fileSize, r.capture.file.size());
    EXPECT_EQ(f.props.maxBitrate, f.props.fileSize / (40 * 29) * 8000); // measured at close
    EXPECT_EQ(f.props.packets, f.packets.size());
    EXPECT_EQ(f.dataPackets, f.packets.size());
    EXPECT_EQ(f.props.flags, 2u);
    // The creation date: UTC now as 100-ns units since 1601, kept at close.
    EXPECT_EQ(f.props.creation, created);
    const int64_t unixSeconds = int64_t(created / 10000000) - 11644473600;
    const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    EXPECT_LE(std::abs(unixSeconds - now), 60);
    ASSERT_TRUE(f.hasIndex);
    EXPECT_EQ(f.fileIds[2], f.fileIds[0]);
    // Header, then packets, then the index, then the final header over the first.
    EXPECT_EQ(r.capture.kinds.front(), 1);
    EXPECT_EQ(r.capture.kinds.back(), 2);
    // Video stream properties: the four-character code and the picture size.
    const Object *sp = Find(f, kStreamProperties);
    ASSERT_NE(sp, nullptr);
    ASSERT_EQ(sp->size, 129u);
    const uint8_t *p = &r.capture.file[sp->offset];
    EXPECT_EQ(U32(p + 78), 320u);
    EXPECT_EQ(U32(p + 82), 240u);
    EXPECT_EQ(U32(p + 89), 40u); // bitmap information header
    EXPECT_EQ(U32(p + 93), 320u);
    EXPECT_EQ(U32(p + 89 + 16), kDivx);
    EXPECT_EQ(U32(p + 89 + 20), 320u * 240 * 3);
}

TEST(AsfLayout, LargeFrameIsFragmentedAcrossPackets)
{
    Recording r(1);
    ASSERT_EQ(r.writer->OpenToSink(), 0);
    Bytes frame(20000);
    std::iota(frame.begin(), frame.end(), 0);
    r.writer->WriteFrame(frame.data(), 20000, nullptr, 0, 5000, 1);
    AsfFile f = r.Finish();
    ASSERT_EQ(f.packets.size(), 3u);
    const uint32_t lengths[] = {7969, 7969, 4062};
    const uint32_t offsets[] = {0, 7969, 15938};
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(f.packets[i].payloads.size(), 1u);
        const Payload &y = f.packets[i].payloads[0];
        EXPECT_EQ(y.data.size(), lengths[i]);
        EXPECT_EQ(y.offset, offsets[i]);
        EXPECT_EQ(y.objectSize, 20000u);
        EXPECT_EQ(y.stream, 2);
        EXPECT_TRUE(y.key);
    }
    EXPECT_EQ(f.packets[0].padding, 0);
    EXPECT_EQ(f.packets[2].padding, 8000 - 14 - 17 - 4062);
    auto objects = Objects(f);
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0].data, frame);
    ASSERT_EQ(f.index.size(), 1u);
    EXPECT_EQ(f.index[0], (IndexEntry{0, 3}));
    EXPECT_EQ(f.indexMaxPackets, 3u);
    EXPECT_EQ(f.indexInterval, 10000000u);
}

TEST(AsfLayout, PacketEndsWhenSeventeenBytesOrFewerAreFree)
{
    // An empty 8000-byte packet carries 7969 bytes in its first payload.
    struct Case {
        size_t first;           // first frame's length
        size_t packetsAfterOne; // packets written after that frame
        uint16_t padding;       // of the first packet once written
    } cases[] = {
        {7969, 1, 0}, {7952, 1, 17}, {7960, 1, 9}, {7951, 0, 0}, {100, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.first);
        Recording r(1);
        ASSERT_EQ(r.writer->OpenToSink(), 0);
        r.Video(c.first, 0, true);
        size_t data = 0;
        for (int32_t k : r.capture.kinds)
            data += k == 0;
        EXPECT_EQ(data, c.packetsAfterOne);
        if (c.packetsAfterOne) {
            AsfFile f = r.Finish();
            EXPECT_EQ(f.packets[0].padding, c.padding);
        }
    }
    // 18 bytes free: the next frame's first fragment takes the last byte of room.
    Recording r(1);
    ASSERT_EQ(r.writer->OpenToSink(), 0);
    r.Video(7951, 0, true);
    r.Video(10, 40, false);
    AsfFile f = r.Finish();
    ASSERT_EQ(f.packets.size(), 2u);
    ASSERT_EQ(f.packets[0].payloads.size(), 2u);
    EXPECT_EQ(f.packets[0].payloads[1].data.size(), 1u);
    EXPECT_EQ(f.packets[0].padding, 0);
    EXPECT_EQ(f.packets[1].payloads[0].offset, 1u);
    EXPECT_EQ(f.packets[1].payloads[0].data.size(), 9u);
}

TEST(AsfLayout, AtMostSixtyThreePayloadsPerPacket)
{
    Recording r(0);
    ASSERT_EQ(r.writer->OpenToSink(), 0);
    for (int i = 0; i < 64; i++)
        r.Audio(10, 24 * i, uint8_t(i));
    AsfFile f = r.Finish();
    ASSERT_EQ(f.packets.size(), 2u);
    EXPECT_EQ(f.packets[0].payloads.size(), 63u);
    EXPECT_EQ(r.capture.file[f.packets[0].fileOffset + 13], 0x80 + 63);
    EXPECT_EQ(f.packets[0].padding, 8000 - 14 - 63 * 27);
    ASSERT_EQ(f.packets[1].payloads.size(), 1u);
    EXPECT_EQ(f.packets[1].payloads[0].data, Bytes(10, 63));
    // Audio payloads carry the key bit and their own counter.
    for (const Payload &y : f.packets[0].payloads) {
        EXPECT_EQ(y.stream, 1);
        EXPECT_TRUE(y.key);
    }
    EXPECT_EQ(f.packets[0].payloads[5].object, 6);
}

TEST(AsfLayout, NothingBeforeTheFirstKeyFrameButSound)
{
    Recording r(2);
    ASSERT_EQ(r.writer->OpenToSink(), 0);
    Bytes v(500, 1), a(192, 2);
    r.writer->WriteFrame(v.data(), 500, a.data(), 192, 1000, 0); // dropped, sound too
    r.Audio(192, 1010);                                        // written
    r.Video(500, 1040, false);                                 // dropped
    r.Video(800, 1080, true);                                  // the first key frame
    r.Video(300, 1120, false);                                 // written now
    AsfFile f = r.Finish();
    auto objects = Objects(f);
    ASSERT_EQ(objects.size(), 3u);
    EXPECT_EQ(objects[0].stream, 1);
    EXPECT_EQ(objects[1].stream, 2);
    EXPECT_TRUE(objects[1].key);
    EXPECT_EQ(objects[1].data.size(), 800u);
    EXPECT_EQ(objects[2].data.size(), 300u);
    EXPECT_FALSE(objects[2].key);
    // The first written frame (the sound at 1010) is the time origin.
    EXPECT_EQ(objects[0].presentation, 100u);
    EXPECT_EQ(objects[1].presentation, 170u);
    EXPECT_EQ(objects[2].presentation, 210u);
}

TEST(AsfLayout, PresentationAndSendTimesStartAtThePreroll)
{
    // A first timestamp of 0 is a timestamp like any other.
    for (uint32_t start : {0u, 123456u}) {
        SCOPED_TRACE(start);
        Recording r(1);
        ASSERT_EQ(r.writer->OpenToSink(), 0);
        for (int i = 0; i < 100; i++)
            r.Video(i % 25 ? 2000 : 6000, start + 40 * i, i % 25 == 0);
        AsfFile f = r.Finish();
        auto objects = Objects(f);
        ASSERT_EQ(objects.size(), 100u);
        for (int i = 0; i < 100; i++)
            EXPECT_EQ(objects[i].presentation, 100u + 40 * i);
        for (const Packet &k : f.packets) {
            // Sent a preroll before the content they start with, never before 0.
            uint32_t pres = k.payloads[0].presentation;
            EXPECT_EQ(k.sendTime, pres >= 200 ? pres - 200 : 0);
            EXPECT_EQ(k.duration, 32);
        }
        // Totals: 99 intervals of 40 ms.
        EXPECT_EQ(f.props.play, (3960u + 100) * 10000);
        EXPECT_EQ(f.props.send, 3960u * 10000);
        EXPECT_EQ(f.props.maxBitrate, f.props.fileSize / 3960 * 8000);
    }
}

TEST(AsfLayout, IndexHasOneEntryPerSecond)
{
    // Key frames every 2 s, frames every 40 ms: entry i names the latest key frame due
    // by second i (presentation times include the 100 ms preroll).
    Recording r(1);
    ASSERT_EQ(r.writer->OpenToSink(), 0);
    std::vector<uint32_t> keyPackets;
    for (int i = 0; i < 150; i++) { // 0 .. 5960 ms
        bool key = i % 50 == 0;
        if (key)
            keyPackets.push_back(uint32_t(r.capture.kinds.size() - 1)); // packets so far
        r.Video(key ? 15000 : 1500, 40 * i, key);
    }
    AsfFile f = r.Finish();
    ASSERT_EQ(keyPackets.size(), 3u);
    // Key frames at presentation 100, 2100, 4100; the last frame at 6060.
    const uint32_t k0 = keyPackets[0], k1 = keyPackets[1], k2 = keyPackets[2];
    std::vector<uint32_t> want = {k0, k0, k0, k1, k1, k2, k2};
    ASSERT_EQ(f.index.size(), want.size());
    for (size_t i = 0; i < want.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(f.index[i].packet, want[i]);
        // Each entry's packets hold the key frame's start.
        const Packet &k = f.packets.at(f.index[i].packet);
        bool starts = false;
        for (const Payload &y : k.payloads)
            starts |= y.key && y.offset == 0 && y.stream == 2;
        EXPECT_TRUE(starts);
    }
    EXPECT_GE(f.indexMaxPackets, 2u);
}

TEST(AsfLayout, BroadcastFilesHaveNoIndex)
{
    Recording r(1, 85, 1);
    ASSERT_EQ(r.writer->OpenToSink(), 0);
    for (int i = 0; i < 60; i++)
        r.Video(3000, 40 * i, i % 25 == 0);
    AsfFile f = r.Finish();
    EXPECT_EQ(f.props.flags, 1u);
    EXPECT_FALSE(f.hasIndex);
    EXPECT_EQ(f.props.fileSize, r.capture.file.size());
    EXPECT_EQ(r.capture.file.size(), 583 + 50 + 8000 * f.packets.size());
}

TEST(AsfLayout, SoundFormatRecord)
{
    struct Case {
        uint16_t codec, tag;
        size_t size;
        uint32_t byteRate;
        uint16_t align, bits, extra;
    } cases[] = {
        {85, 85, 117, 8000, 1, 0, 12},
        {254, 252, 105, 2 * 2 * 16000, 4, 16, 0}, // G.722 is labelled 252
        {20, 20, 105, 2 * 2 * 16000, 4, 16, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.codec);
        auto w = CreateAsfWriter();
        Capture cap;
        cap.Attach(*w);
        w->SetAudioCodec(c.codec);
        w->SetStreams(0);
        w->SetAudioFormat(2, 16000, 8000);
        ASSERT_EQ(w->OpenToSink(), 0);
        AsfFile f = Parse(cap.file);
        const Object *sp = Find(f, kStreamProperties);
        ASSERT_NE(sp, nullptr);
        ASSERT_EQ(sp->size, c.size);
        const uint8_t *p = &cap.file[sp->offset];
        EXPECT_EQ(Bytes(p + 24, p + 40), GuidBytes("F8699E40-5B4D-11CF-A8FD-00805F5C442B"));
        EXPECT_EQ(U32(p + 64), c.size - 87);  // type-specific data length
        EXPECT_EQ(U32(p + 68), 9u);           // error correction data length
        EXPECT_EQ(U16(p + 72), 1);            // stream 1
        EXPECT_EQ(U16(p + 78), c.tag);
        EXPECT_EQ(U16(p + 80), 2);
        EXPECT_EQ(U32(p + 82), 16000u);
        EXPECT_EQ(U32(p + 86), c.byteRate);
        EXPECT_EQ(U16(p + 90), c.align);
        EXPECT_EQ(U16(p + 92), c.bits);
        EXPECT_EQ(U16(p + 94), c.extra);
        const uint8_t ecc[9] = {0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 1, 0, 0};
        EXPECT_EQ(Bytes(p + c.size - 9, p + c.size), Bytes(ecc, ecc + 9));
        if (c.codec == 85) {
            EXPECT_EQ(U16(p + 96), 1);
            EXPECT_EQ(U32(p + 98), 2u);
            EXPECT_EQ(U16(p + 102), 417);
            EXPECT_EQ(U16(p + 104), 1);
            EXPECT_EQ(U16(p + 106), 1393);
        }
    }
}

TEST(AsfLayout, MpegAudioByteRateIsWrittenWhole)
{
    // The field is 32 bits wide: a byte rate above 65535 is not cut to its low half.
    auto w = CreateAsfWriter();
    Capture cap;
    cap.Attach(*w);
    w->SetStreams(0);
    w->SetAudioFormat(2, 48000, 1000 * 1000 / 8);
    ASSERT_EQ(w->OpenToSink(), 0);
    AsfFile f = Parse(cap.file);
    const Object *sp = Find(f, kStreamProperties);
    ASSERT_NE(sp, nullptr);
    EXPECT_EQ(U32(&cap.file[sp->offset + 86]), 125000u);
}

TEST(AsfLayout, ConfigurationIsRefusedWhileOpenAndKeptForTheFileAtClose)
{
    Recording r(1);
    EXPECT_FALSE(r.writer->SetPacketSize(31, 100)); // cannot hold a payload
    EXPECT_TRUE(r.writer->SetPacketSize(32, 0));
    ASSERT_EQ(r.writer->OpenToSink(), 0);
    EXPECT_FALSE(r.writer->SetStreams(2));
    EXPECT_FALSE(r.writer->SetAudioFormat(1, 8000, 1000));
    EXPECT_FALSE(r.writer->SetVideoFormat(1, 1));
    EXPECT_FALSE(r.writer->SetBroadcast(1));
    EXPECT_FALSE(r.writer->SetPacketSize(8000, 100));
    // Changes that would alter the header's layout wait for the next open, so the
    // header rewritten at close fits exactly over the first.
    r.writer->SetStreams(2);
    r.writer->SetAudioCodec(85);
    r.writer->SetFourCC("H264");
    r.Video(100, 0, true);
    AsfFile f = r.Finish();
    EXPECT_EQ(f.headerSize, 583u);
    EXPECT_EQ(f.props.maxPacket, 32u);
    auto objects = Objects(f);
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0].data, Bytes(100, 0x11));
    const Object *sp = Find(f, kStreamProperties);
    EXPECT_EQ(U32(&r.capture.file[sp->offset + 89 + 16]), kDivx);
}

TEST(AsfLayout, BadStreamSetFailsTheOpen)
{
    for (int set : {-1, 3}) {
        Recording r(set);
        EXPECT_EQ(r.writer->OpenToSink(), -1);
        EXPECT_TRUE(r.capture.kinds.empty());
        r.Video(100, 0, true); // closed: ignored
        EXPECT_TRUE(r.capture.kinds.empty());
        EXPECT_TRUE(r.writer->SetStreams(1)); // still configurable
    }
}

TEST(AsfLayout, ReopenStartsAFreshFile)
{
    Recording r(1);
    ASSERT_EQ(r.writer->OpenToSink(), 0);
    for (int i = 0; i < 40; i++)
        r.Video(3000, 7000 + 40 * i, i % 25 == 0);
    r.writer->Close();
    ASSERT_EQ(r.writer->OpenToSink(), 0);
    r.Video(500, 10, false); // a new open waits for a key frame again
    r.Video(700, 20, true);
    r.Video(600, 60, false);
    AsfFile f = r.Finish();
    auto objects = Objects(f);
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_EQ(objects[0].presentation, 100u);
    EXPECT_EQ(f.packets.size(), 1u);
    EXPECT_EQ(f.packets[0].payloads[0].object, 1); // counters start again
    EXPECT_EQ(f.index.size(), 1u);
    EXPECT_EQ(f.props.play, (40u + 100) * 10000);
}

TEST(AsfLayout, CloseWithoutOpenOnlyEmitsAHeader)
{
    Recording r(1);
    r.writer->Close();
    EXPECT_EQ(r.capture.kinds, std::vector<int32_t>{2});
}
