// Test support for the ASF writer: an independent reader of the files it writes, a sink
// that rebuilds the file in memory, the generated content and running ffmpeg's tools.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "asf/asf_writer.h"

namespace asftest {

using Bytes = std::vector<uint8_t>;

uint16_t U16(const uint8_t *p);
uint32_t U32(const uint8_t *p);
uint64_t U64(const uint8_t *p);
// GUID in stored byte order from its text form.
Bytes GuidBytes(const char *text);

struct Payload {
    uint8_t stream = 0; // without the key bit
    bool key = false;
    uint8_t object = 0;
    uint32_t offset = 0;
    uint32_t objectSize = 0;
    uint32_t presentation = 0;
    Bytes data;
};

struct Packet {
    uint64_t fileOffset = 0;
    uint32_t sendTime = 0;
    uint16_t duration = 0;
    uint16_t padding = 0;
    std::vector<Payload> payloads;
};

struct FileProperties {
    uint64_t fileSize = 0, creation = 0, packets = 0, play = 0, send = 0, preroll = 0;
    uint32_t flags = 0, minPacket = 0, maxPacket = 0, maxBitrate = 0;
};

struct IndexEntry {
    uint32_t packet = 0;
    uint16_t packets = 0;
    bool operator==(const IndexEntry &) const = default;
};

// Child objects of the header: GUID (stored bytes) and the whole object.
struct Object {
    Bytes guid;
    uint64_t offset = 0;
    uint64_t size = 0;
};

struct AsfFile {
    uint64_t headerSize = 0;
    uint32_t headerObjects = 0;
    std::vector<Object> objects;
    FileProperties props;
    uint64_t dataOffset = 0; // of the data object
    uint64_t dataSize = 0;
    uint64_t dataPackets = 0;
    std::vector<Packet> packets;
    bool hasIndex = false;
    uint64_t indexSize = 0;
    uint64_t indexInterval = 0;
    uint32_t indexMaxPackets = 0;
    std::vector<IndexEntry> index;
    Bytes fileIds[3]; // file properties, data object, index
};

// Parses a file this writer made; throws std::runtime_error on anything malformed.
// A file that was never closed (data object of packet count 0) is read up to its last
// whole packet.
AsfFile Parse(std::span<const uint8_t> file);

// A media object reassembled from its fragments.
struct MediaObject {
    uint8_t stream = 0;
    bool key = false;
    uint32_t presentation = 0;
    Bytes data;
};
// Reassembles the media objects of all packets, in order; throws on a fragment that
// does not continue its object. Objects whose last fragment is missing are left out.
std::vector<MediaObject> Objects(const AsfFile &f);

// Rebuilds the file from the sink's output, as a file output would have it.
struct Capture {
    Bytes file;
    std::vector<int32_t> kinds;
    std::vector<size_t> lengths;
    static void Sink(const uint8_t *bytes, uint32_t length, int32_t kind, void *user);
    void Attach(qelvano::asf::AsfWriter &w) { w.SetSink(&Capture::Sink, this); }
};

Bytes ReadFile(const std::filesystem::path &p);
void WriteFile(const std::filesystem::path &p, std::span<const uint8_t> bytes);

// A frame of the generated content.
struct Frame {
    Bytes bytes;
    bool key = false;
};
// content/asf/<name> split into its packets by <name>.packets.
std::vector<Frame> LoadFrames(const std::string &name);
std::filesystem::path ContentDir();

// Runs a shell command; returns its exit status, with stdout and stderr captured.
int Run(const std::string &command, std::string *out = nullptr, std::string *err = nullptr);

// While it lives, no file of the process may grow beyond `bytes`: a write past it fails
// with EFBIG (SIGXFSZ is ignored meanwhile), as on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(uint64_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    uint64_t previous_ = 0;
    void (*previousHandler_)(int) = nullptr;
};

// A fresh directory for one test's files, under the build tree.
std::filesystem::path ScratchDir(const std::string &name);

} // namespace asftest
