/*
 * Reads ASF output back byte by byte so that tests can check it without the writer's own code.
 * Parse walks the header object, the data packets and the trailing index in file order and throws
 * at the first mismatch; Objects then joins the payloads of that result into whole media objects.
 * Capture collects sink calls into the same kind of byte buffer, which can go to Parse without
 * touching the disk. The other helpers load elementary streams, run shell commands, limit file
 * sizes and prepare directories; content and scratch paths depend on the working directory.
 */
#include "asf_test_support.h"

#include <csignal>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace asftest {

// Little-endian and read bytewise, so p needs no alignment: bytes 34 12 give 0x1234. The caller
// checks the bounds.
uint16_t U16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
// The high half is widened before the shift; as a promoted int, a value from 0x8000 up would not
// fit once shifted by 16.
uint32_t U32(const uint8_t *p) { return uint32_t(U16(p)) | uint32_t(U16(p + 2)) << 16; }
uint64_t U64(const uint8_t *p) { return uint64_t(U32(p)) | uint64_t(U32(p + 4)) << 32; }

// The first three groups are stored little-endian and the last two as written:
// 75B22630-668E-11CF-A6D9-... becomes 30 26 B2 75 8E 66 CF 11 A6 D9 and so on. The text must hold
// 32 hex digits, since 16 bytes are indexed unconditionally.
Bytes GuidBytes(const char *text)
{
    std::string hex;
    for (const char *c = text; *c; c++)
        if (*c != '-')
            hex += *c;
    Bytes raw;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        raw.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return {raw[3], raw[2], raw[1],  raw[0],  raw[5],  raw[4],  raw[7],  raw[6],
            raw[8], raw[9], raw[10], raw[11], raw[12], raw[13], raw[14], raw[15]};
}

namespace {

[[noreturn]] void Fail(const std::string &what) { throw std::runtime_error(what); }

void Need(std::span<const uint8_t> f, uint64_t at, uint64_t n, const char *what)
{
    // Compares by subtraction because at + n could wrap around when n is a huge 64-bit size taken
    // from the file.
    if (at > f.size() || n > f.size() - at)
        Fail(std::string("file too short for ") + what);
}

// Does no bounds check of its own; Parse calls Need for the range first.
Bytes Slice(std::span<const uint8_t> f, uint64_t at, uint64_t n)
{
    return Bytes(f.begin() + at, f.begin() + at + n);
}

} // namespace

AsfFile Parse(std::span<const uint8_t> f)
{
    static const Bytes header = GuidBytes("75B22630-668E-11CF-A6D9-00AA0062CE6C");
    static const Bytes props = GuidBytes("8CABDCA1-A947-11CF-8EE4-00C00C205365");
    static const Bytes data = GuidBytes("75B22636-668E-11CF-A6D9-00AA0062CE6C");
    static const Bytes index = GuidBytes("33000890-E5B1-11CF-89F4-00A0C90349CB");

    AsfFile a;
    Need(f, 0, 30, "header object");
    if (Slice(f, 0, 16) != header)
        Fail("no header object");
    a.headerSize = U64(&f[16]);
    a.headerObjects = U32(&f[24]);
    if (f[28] != 1 || f[29] != 2)
        Fail("header reserved bytes");
    uint64_t at = 30;
    for (uint32_t i = 0; i < a.headerObjects; i++) {
        Need(f, at, 24, "header child");
        Object o{Slice(f, at, 16), at, U64(&f[at + 16])};
        // Checked before at moves on, so the next child's offset stays within the file.
        Need(f, at, o.size, "header child body");
        if (o.guid == props) {
            const uint8_t *p = &f[at];
            a.fileIds[0] = Slice(f, at + 24, 16);
            a.props = {U64(p + 40), U64(p + 48), U64(p + 56), U64(p + 64), U64(p + 72),
                       U64(p + 80), U32(p + 88), U32(p + 92), U32(p + 96), U32(p + 100)};
        }
        a.objects.push_back(o);
        at += o.size;
    }
    // The child sizes must add up exactly, because the data object is looked for at the offset
    // where the last child ends.
    if (at != a.headerSize)
        Fail("header children do not fill the header object");

    Need(f, at, 50, "data object header");
    if (Slice(f, at, 16) != data)
        Fail("no data object after the header");
    a.dataOffset = at;
    a.dataSize = U64(&f[at + 16]);
    a.fileIds[1] = Slice(f, at + 24, 16);
    a.dataPackets = U64(&f[at + 40]);
    if (U16(&f[at + 48]) != 0x0101)
        Fail("data object reserved field");
    // Packets have one fixed size, so minimum and maximum must agree. Zero is refused too: it is
    // what remains when no file properties object was found, and the packet loop could not advance
    // by it.
    const uint32_t ps = a.props.maxPacket;
    if (!ps || ps != a.props.minPacket)
        Fail("packet size");

    // Closed files say how many packets there are; a file never closed runs to its end.
    uint64_t end = a.dataPackets ? a.dataOffset + a.dataSize : f.size();
    // The 50 bytes are the data object's own header: 3 packets of 1000 bytes need a size of 3050.
    if (a.dataPackets && a.dataSize != 50 + uint64_t(ps) * a.dataPackets)
        Fail("data object size");
    for (at = a.dataOffset + 50; at + ps <= end; at += ps) {
        const uint8_t *p = &f[at];
        Packet k;
        k.fileOffset = at;
        // One header layout is accepted, which is what lets the fields below be read at fixed
        // offsets.
        if (p[0] != 0x82 || p[1] || p[2] || p[3] != 0x11 || p[4] != 0x5D)
            Fail("packet header flags at " + std::to_string(at));
        k.padding = U16(p + 5);
        k.sendTime = U32(p + 7);
        k.duration = U16(p + 11);
        if ((p[13] & 0xC0) != 0x80)
            Fail("payload flags");
        // The low six bits count the payloads, so 0x83 announces three. They start right after the
        // 14 header bytes.
        unsigned count = p[13] & 0x3F;
        size_t q = 14;
        for (unsigned i = 0; i < count; i++) {
            // Each payload header takes 17 bytes: stream, object number, 4 of offset, the
            // replicated length, its 8 bytes (object size and presentation time) and 2 of data
            // length.
            if (q + 17 > ps)
                Fail("payload header beyond the packet");
            Payload y;
            y.stream = p[q] & 0x7F;
            y.key = p[q] & 0x80;
            y.object = p[q + 1];
            y.offset = U32(p + q + 2);
            if (p[q + 6] != 8)
                Fail("replicated data length");
            y.objectSize = U32(p + q + 7);
            y.presentation = U32(p + q + 11);
            uint16_t len = U16(p + q + 15);
            q += 17;
            if (q + len > ps)
                Fail("payload data beyond the packet");
            y.data.assign(p + q, p + q + len);
            q += len;
            k.payloads.push_back(std::move(y));
        }
        // Every byte must be accounted for: one payload of 100 bytes ends at 14 + 17 + 100 = 131,
        // so a 1000-byte packet must declare 869 bytes of padding.
        if (q + k.padding != ps)
            Fail("padding does not fill the packet at " + std::to_string(at));
        for (size_t i = q; i < ps; i++)
            if (p[i])
                Fail("padding not zero");
        a.packets.push_back(std::move(k));
    }
    if (a.dataPackets && a.packets.size() != a.dataPackets)
        Fail("packet count");

    at = a.dataOffset + 50 + uint64_t(ps) * a.packets.size();
    // An index is looked for only when the packet count is set; otherwise the bytes left here may
    // be the start of an unfinished packet.
    if (a.dataPackets && at < f.size()) {
        Need(f, at, 56, "simple index");
        if (Slice(f, at, 16) != index)
            Fail("bytes after the data object are not a simple index");
        a.hasIndex = true;
        a.indexSize = U64(&f[at + 16]);
        a.fileIds[2] = Slice(f, at + 24, 16);
        a.indexInterval = U64(&f[at + 40]);
        a.indexMaxPackets = U32(&f[at + 48]);
        uint32_t n = U32(&f[at + 52]);
        // Entries take 6 bytes, a 4-byte packet number and a 2-byte packet count, so 3 entries
        // make 74 bytes. The index must also end the file.
        if (a.indexSize != 56 + 6ull * n || at + a.indexSize != f.size())
            Fail("index size");
        for (uint32_t i = 0; i < n; i++)
            a.index.push_back({U32(&f[at + 56 + 6 * i]), U16(&f[at + 60 + 6 * i])});
    }
    return a;
}

// Streams may interleave, since each has its own open object. The result is ordered by when
// objects complete, not by when they start.
std::vector<MediaObject> Objects(const AsfFile &f)
{
    std::vector<MediaObject> out;
    std::map<uint8_t, MediaObject> open; // per stream, the object being reassembled
    for (const Packet &k : f.packets) {
        for (const Payload &y : k.payloads) {
            MediaObject &m = open[y.stream];
            // Offset 0 starts afresh and drops an unfinished object of the same stream. Later
            // fragments must begin where the data so far ends: after 1000 bytes the next offset is
            // 1000. A stream whose first fragment has another offset fails, as its new entry is
            // empty.
            if (y.offset == 0) {
                m = {y.stream, y.key, y.presentation, {}};
            } else if (y.offset != m.data.size() || y.presentation != m.presentation) {
                Fail("fragment does not continue its media object");
            }
            m.data.insert(m.data.end(), y.data.begin(), y.data.end());
            if (m.data.size() > y.objectSize)
                Fail("media object longer than its size");
            if (m.data.size() == y.objectSize) {
                out.push_back(std::move(m));
                // Without the erase, a stray later fragment would be checked against the finished
                // object's leftovers instead of an empty entry.
                open.erase(y.stream);
            }
        }
    }
    return out;
}

// A header begins a new file, a final header overwrites the start of the collected bytes, and
// other kinds are appended. kinds and lengths are not cleared by a new header, so they run on
// across several openings.
void Capture::Sink(const uint8_t *bytes, uint32_t length, int32_t kind, void *user)
{
    auto *c = static_cast<Capture *>(user);
    c->kinds.push_back(kind);
    c->lengths.push_back(length);
    if (kind == qelvano::asf::kSinkHeader)
        c->file.clear();
    if (kind == qelvano::asf::kSinkFinalHeader) {
        if (c->file.size() < length)
            c->file.resize(length);
        std::copy(bytes, bytes + length, c->file.begin());
    } else {
        c->file.insert(c->file.end(), bytes, bytes + length);
    }
}

Bytes ReadFile(const std::filesystem::path &p)
{
    std::ifstream in(p, std::ios::binary);
    if (!in)
        Fail("cannot read " + p.string());
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::filesystem::path &p, std::span<const uint8_t> bytes)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    if (!out)
        Fail("cannot write " + p.string());
}

std::filesystem::path ContentDir() { return std::filesystem::current_path() / "content/asf"; }

// Each list line gives a size, a comma and flags: "1200,K" takes the next 1200 bytes as a key
// frame. The sizes must cover the stream exactly; a missing list yields no frames and so fails as
// well.
std::vector<Frame> LoadFrames(const std::string &name)
{
    Bytes es = ReadFile(ContentDir() / name);
    std::ifstream list(ContentDir() / (name + ".packets"));
    std::vector<Frame> frames;
    size_t at = 0;
    std::string line;
    while (std::getline(list, line)) {
        size_t comma = line.find(',');
        size_t size = std::stoul(line.substr(0, comma));
        if (at + size > es.size())
            Fail("packet list longer than " + name);
        Frame fr;
        fr.bytes.assign(es.begin() + at, es.begin() + at + size);
        fr.key = line.find('K', comma) != std::string::npos;
        frames.push_back(std::move(fr));
        at += size;
    }
    if (frames.empty() || at != es.size())
        Fail("packet list does not cover " + name);
    return frames;
}

// stdout comes through the pipe and stderr through a temporary file, which keeps them apart and
// avoids blocking on a second, full pipe. The redirection is appended to the text, so in a command
// list it applies to the last command.
int Run(const std::string &command, std::string *out, std::string *err)
{
    static int serial = 0;
    std::filesystem::path errFile =
        std::filesystem::temp_directory_path() /
        ("asf_test_stderr_" + std::to_string(::getpid()) + "_" + std::to_string(serial++));
    std::string full = command + " 2>" + errFile.string();
    FILE *p = ::popen(full.c_str(), "r");
    if (!p)
        Fail("cannot run " + command);
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        text.append(buf, n);
    // Waits for the shell to end, so the stderr file is read after the command has finished.
    int status = ::pclose(p);
    if (out)
        *out = text;
    if (err) {
        std::ifstream in(errFile);
        std::stringstream s;
        s << in.rdbuf();
        *err = s.str();
    }
    std::filesystem::remove(errFile);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

FileSizeLimit::FileSizeLimit(uint64_t bytes)
{
    // Ignored before the limit drops, because the signal's default action would kill the process
    // instead of letting the write fail.
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    previous_ = limit.rlim_cur;
    // Only the soft limit changes; the hard limit stays, so the destructor may raise the soft one
    // again.
    limit.rlim_cur = rlim_t(bytes);
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
        throw std::runtime_error("setrlimit(RLIMIT_FSIZE) failed");
}

// Undoes the constructor in reverse: the limit goes back before the signal handler, so the old
// handler is not active under the lowered limit.
FileSizeLimit::~FileSizeLimit()
{
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = rlim_t(previous_);
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, previousHandler_);
}

// Deletes what an earlier run left, so a second call with the same name also removes the files
// made since the first.
std::filesystem::path ScratchDir(const std::string &name)
{
    auto dir = std::filesystem::current_path() / "scratch/asf" / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

} // namespace asftest
