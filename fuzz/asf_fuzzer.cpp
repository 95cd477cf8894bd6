// The ASF writer driven by a sequence of operations read from the input: configuration
// (streams, formats, packet size, broadcast, codes, texts, bitrate), opening on a sink,
// frames of chosen lengths, timestamps and key flags, and closing. Everything goes to a
// sink that reads each byte it is given; nothing touches the disk.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "asf/asf_writer.h"
#include "fuzz/fuzzer.h"
#include "fuzz/input.h"

using namespace qelvano;

namespace {

// A failed check names its line, then aborts so that the fuzzer keeps the input.
void Require(bool condition, int line = __builtin_LINE())
{
    if (!condition) {
        std::fprintf(stderr, "check failed at %s:%d\n", __FILE__, line);
        std::abort();
    }
}

// What the sink has seen, and the shape the bytes must have: while open, data comes in
// whole packets of the size taken at open; at close one more chunk (the index) may
// differ; the header rewritten at close keeps the length it had at open.
struct SinkTally {
    uint64_t bytes = 0;
    uint32_t sum = 0;
    uint32_t configuredPacketSize = 8000; // what the next open takes
    uint32_t packetSize = 0;
    size_t headerLength = 0;
    bool open = false;
    bool closing = false;
    int oddChunks = 0;
};

void Sink(const uint8_t *bytes, uint32_t length, int32_t kind, void *user)
{
    Require(length == 0 || bytes != nullptr);
    auto *tally = static_cast<SinkTally *>(user);
    for (uint32_t i = 0; i < length; i++)
        tally->sum += bytes[i];
    tally->bytes += length;
    switch (kind) {
    case asf::kSinkHeader:
        tally->open = true;
        tally->packetSize = tally->configuredPacketSize;
        tally->headerLength = length;
        break;
    case asf::kSinkData:
        Require(tally->open);
        if (length != tally->packetSize)
            Require(tally->closing && ++tally->oddChunks == 1);
        break;
    case asf::kSinkFinalHeader:
        if (tally->open)
            Require(length == tally->headerLength);
        tally->open = false;
        break;
    default: Require(false);
    }
}

void Close(asf::AsfWriter &writer, SinkTally &tally)
{
    tally.closing = true;
    tally.oddChunks = 0;
    writer.Close();
    tally.closing = false;
    tally.open = false;
}

// A text of up to 63 bytes, or none.
std::string Text(fuzz::Input &in)
{
    const auto bytes = in.Take(in.U8() & 63);
    return std::string(bytes.begin(), bytes.end());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input in(data, size);
    auto writer = asf::CreateAsfWriter();
    Require(writer != nullptr);
    SinkTally tally;
    writer->SetSink(Sink, &tally);

    int operations = 0;
    while (!in.Empty() && operations++ < 4096) {
        switch (in.U8() % 14) {
        case 0: writer->SetStreams(int32_t(in.U8()) - 1); break;
        case 1: {
            const uint16_t channels = in.U16();
            const uint32_t rate = in.U32();
            writer->SetAudioFormat(channels, rate, in.U32());
            break;
        }
        case 2: {
            const uint32_t width = in.U16();
            writer->SetVideoFormat(width, in.U16());
            break;
        }
        case 3: writer->SetBroadcast(in.U8() & 1); break;
        case 4: {
            const uint16_t packet = in.U16();
            if (writer->SetPacketSize(packet, in.U16()))
                tally.configuredPacketSize = packet;
            break;
        }
        case 5: writer->SetFourCCValue(in.U32()); break;
        case 6: writer->SetAudioCodec(in.U16()); break;
        case 7: {
            const std::string title = Text(in), author = Text(in), notice = Text(in),
                              description = Text(in);
            writer->SetContentText(title.c_str(), author.c_str(),
                                   (in.U8() & 1) ? nullptr : notice.c_str(), description.c_str());
            break;
        }
        case 8: {
            std::u16string texts[4];
            for (auto &t : texts) {
                const size_t n = in.U8() & 63;
                for (size_t i = 0; i < n && !in.Empty(); i++)
                    t.push_back(char16_t(in.U16()));
            }
            writer->SetContentTextWide(texts[0].c_str(), texts[1].c_str(), texts[2].c_str(),
                                       texts[3].c_str());
            break;
        }
        case 9: writer->SetMaxBitrate(in.U32()); break;
        case 10: writer->OpenToSink(); break;
        case 11:
        case 12: {
            // Video up to 192 KiB, sound up to 8 KiB; payload bytes repeat the input's.
            const uint32_t videoLength = in.U16() * (in.U8() & 3);
            const uint32_t audioLength = in.U16() & 0x1FFF;
            const uint32_t timestamp = in.U32();
            const int32_t key = in.U8() & 1;
            std::unique_ptr<uint8_t[]> video = std::make_unique<uint8_t[]>(videoLength);
            std::unique_ptr<uint8_t[]> audio = std::make_unique<uint8_t[]>(audioLength);
            for (uint32_t i = 0; i < videoLength; i++)
                video[i] = data[i % size];
            for (uint32_t i = 0; i < audioLength; i++)
                audio[i] = data[(i * 7) % size];
            writer->WriteFrame(videoLength ? video.get() : nullptr, videoLength,
                               audioLength ? audio.get() : nullptr, audioLength, timestamp, key);
            break;
        }
        case 13: Close(*writer, tally); break;
        }
    }
    Close(*writer, tally);
    writer.reset();
    return 0;
}
