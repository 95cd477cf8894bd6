// The exported functions' result codes, in one table, on file ports, stream ports and
// an empty port; then the behaviours behind them.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "api/library_setup.h"
#include "platform/testing.h"
#include "platform/timer.h"
#include "qelvano/qelvano.h"
#include "tests/player/recording.h"

namespace {

using qelvano::testing::Recording;
using qelvano::testing::TempFile;

// The tests share one fixed layout of ports. The fixture fills kFile and kStream, and the other
// numbers are filled only by the tests that name them.
constexpr int32_t kFile = 1;
constexpr int32_t kStream = 2;
// Each open tried on this port is one that must fail, so it still answers as empty afterwards. A
// successful open here would change the later rows that expect code 8.
constexpr int32_t kEmpty = 3;
// Opened by tests that need a second file player, one whose parameters and position no earlier
// step has touched.
constexpr int32_t kSpare = 4;
constexpr int32_t kStill = 5;  // a file of one picture: duration 0
constexpr int32_t kNoKeys = 6; // a file without key frames: nothing to seek to
constexpr int32_t kStreamV1 = 7;
constexpr int32_t kStreamV2 = 8;

// Gives each test one Initial, an open 60 s file on kFile and an open stream on kStream, neither
// of them playing. Tests may close, reopen or add ports freely, but must leave the library's use
// count at 1, because TearDown takes off exactly one.
class Exports : public ::testing::Test {
protected:
    void SetUp() override
    {
        // 1501 pictures have 1500 gaps of 40 ms between them, which makes the 60000 ms the tests
        // compare with. One picture fewer would give 59960. A key frame every 25 pictures leaves
        // seeks something to land on.
        Recording r;
        r.Pictures(1501, 1000, 40, 25); // 60 s
        recording_.Write(r.bytes);
        QELVANO_Initial(0);
        // A failed ASSERT here keeps the test body from running, while TearDown still runs and
        // gives back the Initial above.
        ASSERT_EQ(QELVANO_OpenFile(kFile, recording_.c_str()), 0);
        ASSERT_EQ(QELVANO_OpenStream(kStream, nullptr, 0), 0);
    }
    void TearDown() override
    {
        // Sweeps the whole port range because tests leave various ports open, such as kNoKeys and
        // kStreamV2 after the result table. CloseFile also closes streams, and the code it returns
        // for ports already empty is ignored.
        for (int32_t port = 0; port < QELVANO_MAX_PORTS; ++port)
            QELVANO_CloseFile(port);
        // Balances the Initial in SetUp. The LibrarySetUp tests assert a use count of 0 before
        // they begin, so a count left over from here would fail them.
        QELVANO_Free();
    }
    TempFile recording_{"exports.rec"};
};

// The thumbnail rows that pass this all expect a refusal, so it has nothing to do. Passing a real
// function keeps a null callback from being the reason for the code.
void IgnorePicture(int32_t, int32_t, void *, int32_t) {}

// One call with the code it must return. The call is stored and runs only when the loop reaches
// its row, so it sees whatever the rows before it did to the ports.
struct Row {
    const char *call;
    // Many of these capture the test's local variables by reference, so rows must run before the
    // test function returns.
    std::function<int32_t()> run;
    int32_t code;
};

// Runs the calls as one continuing session on shared ports rather than as independent cases.
TEST_F(Exports, ResultCodes)
{
    // A version 1 header is the first 60 bytes of a recording, so a generated recording supplies a
    // valid one.
    std::vector<uint8_t> header(60);
    {
        Recording r;
        std::copy(r.bytes.begin(), r.bytes.begin() + 60, header.begin());
    }
    // Each bad header differs from the valid one in a single byte, so only the check under test
    // can refuse it: byte 0 belongs to the magic, byte 16 to the version.
    auto badMagic = header;
    badMagic[0] = 'X';
    auto version3 = header;
    version3[16] = 3;
    // Output variables for the rows. The version and the review state are checked again after the
    // loop, to show that the calls wrote them and did not just return 0.
    int32_t value = 0;
    int32_t found = 0;
    uint32_t version = 0;
    // Zeroed, so the budget and the direction of 1 expected after the loop can only come from
    // GetReviewState.
    QELVANO_ReviewState review{};
    const QELVANO_RECT rect{0, 0, 16, 16};
    const std::string missing = recording_.path() + ".missing";
    TempFile asfFile("exports.asf");
    const std::string asf = asfFile.path();
    TempFile nativeFile("exports.rec");
    const std::string native = nativeFile.path();
    // Files for the open and position codes.
    auto write = [](TempFile &file, std::vector<uint8_t> bytes) {
        file.Write(bytes);
        return file.path();
    };
    // Declared in the test's own scope, not inside the helpers that fill them, since the rows open
    // these files only when the loop runs.
    TempFile shortFile("exports-short.rec"), magicFile("exports-magic.rec"),
        versionFile("exports-version.rec"), stillFile("exports-still.rec"),
        noKeysFile("exports-nokeys.rec");
    // Three pictures without padding stay below the 4096 bytes a file must have, which gives code
    // 2.
    const std::string tooShort = write(shortFile, Recording().Pictures(3, 0, 40).bytes);
    // Padded to 4096 bytes so that the size check passes and the magic is what fails. The damaged
    // byte is 13, where the stream header above has byte 0 changed, so a comparison of only the
    // first few bytes would not pass both rows.
    const std::string wrongMagic = write(magicFile, [] {
        auto b = Recording().Pictures(10, 0, 40).PadTo(4096).bytes;
        b[13] = 'Y';
        return b;
    }());
    // The magic stays intact here, so the open gets as far as the version at byte 16 and answers 4
    // instead of 3.
    const std::string badVersion = write(versionFile, [] {
        auto b = Recording().Pictures(10, 0, 40).PadTo(4096).bytes;
        b[16] = 3;
        return b;
    }());
    // With a single picture the first and last timestamps are the same, so the duration is 0
    // although the picture's time is 5000. The padding only gets the file past the size check.
    const std::string still = write(stillFile, Recording().Pictures(1, 5000, 40).PadTo(4096).bytes);
    // This file opens and has a duration, unlike the one-picture file. That is why seeks on it
    // give 10, nothing to seek to, where the one-picture file gives 9.
    const std::string noKeys = write(noKeysFile, [] {
        Recording r;
        // A key frame interval of 1000 is longer than the 300 pictures, so no second key frame
        // comes.
        r.Pictures(300, 0, 40, 1000); // one key frame only, at the start ...
        // The first 60 bytes are the file header, so this is byte 14 of the first frame's record.
        r.bytes[60 + 14] = 0;         // ... and it loses its key bit
        return r.bytes;
    }());
    // A version 2 recording starts with the longer header, 72 bytes, the other length OpenStream
    // accepts.
    Recording v2(2);
    const std::vector<uint8_t> header72(v2.bytes.begin(), v2.bytes.begin() + 72);

    // The order of the rows is part of the test. Play and Stop come before the controls, which
    // then find no engine and give 6; SetReviewCache sets the budget GetReviewState reads; each
    // "again" row needs the start before it, and each "nothing recording" row the stop. The last
    // row gives 8 only because the row above it closed kStill. A new row must leave the ports as
    // the rows below expect them.
    const Row rows[] = {
        {"Initial", [] { return QELVANO_Initial(0); }, 0},
        {"Free", [] { return QELVANO_Free(); }, 0},
        {"GetVersion", [&] { return QELVANO_GetVersion(&version); }, 0},
        {"QueryFunction Play", [&] { return QELVANO_QueryFunction("Play", &found); }, 0},
        {"QueryFunction play", [&] { return QELVANO_QueryFunction("play", &found); }, 1},
        {"QueryFunction OneByOne", [&] { return QELVANO_QueryFunction("OneByOne", &found); }, 1},
        {"QueryFunction null", [&] { return QELVANO_QueryFunction(nullptr, &found); }, 1},
        {"SetCallBack", [] { return QELVANO_SetCallBack(kFile, 0); }, 7},
        // Opening.
        {"OpenFile occupied", [&] { return QELVANO_OpenFile(kFile, recording_.c_str()); }, 8},
        {"OpenFile on a stream port", [&] { return QELVANO_OpenFile(kStream, recording_.c_str()); }, 8},
        {"OpenFile port 500", [&] { return QELVANO_OpenFile(500, recording_.c_str()); }, 8},
        {"OpenFile missing", [&] { return QELVANO_OpenFile(kEmpty, missing.c_str()); }, 1},
        {"OpenFile null path", [] { return QELVANO_OpenFile(kEmpty, nullptr); }, 1},
        {"OpenFile under 4096 bytes", [&] { return QELVANO_OpenFile(kEmpty, tooShort.c_str()); }, 2},
        {"OpenFile wrong magic", [&] { return QELVANO_OpenFile(kEmpty, wrongMagic.c_str()); }, 3},
        {"OpenFile version 3", [&] { return QELVANO_OpenFile(kEmpty, badVersion.c_str()); }, 4},
        {"OpenFile one picture", [&] { return QELVANO_OpenFile(kStill, still.c_str()); }, 0},
        {"OpenFile no key frames", [&] { return QELVANO_OpenFile(kNoKeys, noKeys.c_str()); }, 0},
        {"OpenStream 60 bytes", [&] { return QELVANO_OpenStream(kStreamV1, header.data(), 60); }, 0},
        {"OpenStream 72 bytes", [&] { return QELVANO_OpenStream(kStreamV2, header72.data(), 72); }, 0},
        {"OpenStream occupied", [] { return QELVANO_OpenStream(kFile, nullptr, 0); }, 8},
        {"OpenStream length 61", [&] { return QELVANO_OpenStream(kEmpty, header.data(), 61); }, 2},
        {"OpenStream null header", [] { return QELVANO_OpenStream(kEmpty, nullptr, 60); }, 2},
        {"OpenStream bad magic", [&] { return QELVANO_OpenStream(kEmpty, badMagic.data(), 60); }, 3},
        {"OpenStream version 3", [&] { return QELVANO_OpenStream(kEmpty, version3.data(), 60); }, 4},
        {"CloseFile empty", [] { return QELVANO_CloseFile(kEmpty); }, 8},
        {"CloseStream -1", [] { return QELVANO_CloseStream(-1); }, 8},
        // Stream input.
        {"InputData file port", [] { return QELVANO_InputData(kFile, nullptr, 0); }, 8},
        {"InputData empty port", [&] { return QELVANO_InputData(kEmpty, header.data(), 60); }, 8},
        {"InputData before Play", [&] { return QELVANO_InputData(kStream, header.data(), 60); }, 9},
        // Playing (without a window: the callback only), then stopped: the controls
        // below find no engine.
        {"Play file", [] { return QELVANO_Play(kFile, 0); }, 0},
        {"Play stream", [] { return QELVANO_Play(kStream, 0); }, 0},
        {"Play empty port", [] { return QELVANO_Play(kEmpty, 0); }, 8},
        {"Stop file", [] { return QELVANO_Stop(kFile); }, 0},
        {"Stop stream", [] { return QELVANO_Stop(kStream); }, 0},
        {"Pause", [] { return QELVANO_Pause(kFile, 1); }, 6},
        {"Fast", [] { return QELVANO_Fast(kFile); }, 6},
        {"Slow", [] { return QELVANO_Slow(kStream); }, 6},
        {"OneByOne", [] { return QELVANO_OneByOne(kFile); }, 6},
        {"RefreshSurface", [] { return QELVANO_RefreshSurface(kFile); }, 6},
        {"PlaySound", [] { return QELVANO_PlaySound(kFile); }, 6},
        {"StopSound", [] { return QELVANO_StopSound(kStream); }, 6},
        {"SetVolume", [] { return QELVANO_SetVolume(kFile, 0xFFFF); }, 6},
        {"GetSoundOutput", [&] { return QELVANO_GetSoundOutput(kFile, &value); }, 6},
        {"CapPic", [] { return QELVANO_CapPic(kFile, "/tmp/x.bmp"); }, 6},
        {"SetDisplayRect", [&] { return QELVANO_SetDisplayRect(kFile, 0, &rect, 0, 1); }, 1},
        {"GetVideoSize", [&] { return QELVANO_GetVideoSize(kFile, &value, &value); }, 1},
        // Position.
        {"SetPlayPos 100", [] { return QELVANO_SetPlayPos(kFile, 100); }, 0},
        {"SetPlayPos 0", [] { return QELVANO_SetPlayPos(kFile, 0); }, 0},
        {"SetPlayPos 101", [] { return QELVANO_SetPlayPos(kFile, 101); }, 9},
        {"SetPlayPos -1", [] { return QELVANO_SetPlayPos(kFile, -1); }, 9},
        {"SetPlayPos stream", [] { return QELVANO_SetPlayPos(kStream, 50); }, 8},
        {"GetPlayPos", [&] { return QELVANO_GetPlayPos(kFile, &value); }, 0},
        {"GetPlayPos stream", [&] { return QELVANO_GetPlayPos(kStream, &value); }, 8},
        {"SetPlayedTime 60 s", [] { return QELVANO_SetPlayedTime(kFile, 60000); }, 0},
        {"SetPlayedTime beyond", [] { return QELVANO_SetPlayedTime(kFile, 60001); }, 10},
        {"SetPlayedTime stream", [] { return QELVANO_SetPlayedTime(kStream, 10); }, 0},
        {"SetPlayedTime empty", [] { return QELVANO_SetPlayedTime(kEmpty, 10); }, 0},
        {"SetPlayPos duration 0", [] { return QELVANO_SetPlayPos(kStill, 0); }, 9},
        {"GetPlayPos duration 0", [&] { return QELVANO_GetPlayPos(kStill, &value); }, 9},
        {"SetPlayedTime duration 0", [] { return QELVANO_SetPlayedTime(kStill, 0); }, 9},
        {"SetPlayedTime no index", [] { return QELVANO_SetPlayedTime(kNoKeys, 100); }, 10},
        {"SetPlayPos no index", [] { return QELVANO_SetPlayPos(kNoKeys, 50); }, 10},
        // Review: the controls need a playing port; the exact seek and the cache budget
        // hold for the next Play.
        {"OneByOneBack", [] { return QELVANO_OneByOneBack(kFile); }, 6},
        {"OneByOneBack stream", [] { return QELVANO_OneByOneBack(kStream); }, 8},
        {"PlayBackward", [] { return QELVANO_PlayBackward(kFile); }, 6},
        {"PlayBackward empty", [] { return QELVANO_PlayBackward(kEmpty); }, 8},
        {"KeyFrameScan", [] { return QELVANO_KeyFrameScan(kFile, 64); }, 6},
        {"KeyFrameScan 15", [] { return QELVANO_KeyFrameScan(kFile, 15); }, 9},
        {"KeyFrameScan stream", [] { return QELVANO_KeyFrameScan(kStream, 64); }, 8},
        {"SetPlayedTimeExact 60 s", [] { return QELVANO_SetPlayedTimeExact(kFile, 60000); }, 0},
        {"SetPlayedTimeExact beyond", [] { return QELVANO_SetPlayedTimeExact(kFile, 60001); }, 10},
        {"SetPlayedTimeExact duration 0", [] { return QELVANO_SetPlayedTimeExact(kStill, 0); }, 9},
        {"SetPlayedTimeExact no key frames", [] { return QELVANO_SetPlayedTimeExact(kNoKeys, 100); }, 10},
        {"SetPlayedTimeExact stream", [] { return QELVANO_SetPlayedTimeExact(kStream, 0); }, 8},
        {"SetReviewCache", [] { return QELVANO_SetReviewCache(kFile, 1 << 20); }, 0},
        {"SetReviewCache empty", [] { return QELVANO_SetReviewCache(kEmpty, 1 << 20); }, 8},
        {"GetReviewState", [&] { return QELVANO_GetReviewState(kFile, &review); }, 0},
        {"GetReviewState null", [] { return QELVANO_GetReviewState(kFile, nullptr); }, 9},
        {"GetThumbnails duration 0", [] { return QELVANO_GetThumbnails(kStill, 3, &IgnorePicture, 0); }, 9},
        {"GetThumbnails none", [] { return QELVANO_GetThumbnails(kFile, 0, &IgnorePicture, 0); }, 9},
        {"GetThumbnails no key frames", [] { return QELVANO_GetThumbnails(kNoKeys, 3, &IgnorePicture, 0); }, 10},
        {"GetThumbnails stream", [] { return QELVANO_GetThumbnails(kStream, 3, &IgnorePicture, 0); }, 8},
        {"GetReviewState stream", [&] { return QELVANO_GetReviewState(kStream, &review); }, 8},
        // Parameters and notifications.
        {"SetParameter type 0", [] { return QELVANO_SetParameter(kFile, 0, 1000, 0); }, 0},
        {"SetParameter type 2", [] { return QELVANO_SetParameter(kFile, 2, 1, 0); }, 7},
        {"GetParameter type 2", [&] { return QELVANO_GetParameter(kFile, 2, &value, 0); }, 0},
        {"GetParameter type 3", [&] { return QELVANO_GetParameter(kFile, 3, &value, 0); }, 7},
        {"SetDecodeCallBack", [] { return QELVANO_SetDecodeCallBack(kFile, nullptr, 5); }, 0},
        {"SetFileEndMsgWnd", [] { return QELVANO_SetFileEndMsgWnd(kStream, 7, 0x400); }, 0},
        // Recording. Native-format recording is not part of this build.
        {"StartASFFileCap empty path", [] { return QELVANO_StartASFFileCap(kFile, "", 1); }, 1},
        {"StartASFFileCap null path", [] { return QELVANO_StartASFFileCap(kFile, nullptr, 1); }, 1},
        {"StartASFFileCap empty port", [] { return QELVANO_StartASFFileCap(kEmpty, "/tmp/a.asf", 1); }, 8},
        {"StartASFFileCap", [&] { return QELVANO_StartASFFileCap(kFile, asf.c_str(), 0); }, 0},
        {"StartASFFileCap again", [&] { return QELVANO_StartASFFileCap(kFile, asf.c_str(), 0); }, 1},
        {"StopCapture", [] { return QELVANO_StopCapture(kFile); }, 0},
        {"StopCapture nothing recording", [] { return QELVANO_StopCapture(kFile); }, 1},
        {"StartMp4Capture", [&] { return QELVANO_StartMp4Capture(kFile, native.c_str()); }, 0},
        {"StartMp4Capture again", [&] { return QELVANO_StartMp4Capture(kFile, native.c_str()); }, 1},
        {"StartMp4Capture empty path", [] { return QELVANO_StartMp4Capture(kStream, ""); }, 1},
        {"StopMp4Capture", [] { return QELVANO_StopMp4Capture(kFile); }, 0},
        {"StopMp4Capture nothing recording", [] { return QELVANO_StopMp4Capture(kFile); }, 1},
        // Closing: either name closes either kind.
        {"CloseFile stream port", [] { return QELVANO_CloseFile(kStreamV1); }, 0},
        {"CloseStream file port", [] { return QELVANO_CloseStream(kStill); }, 0},
        {"CloseFile closed port", [] { return QELVANO_CloseFile(kStill); }, 8},
    };
    // EXPECT lets the loop go on after a wrong code. Since later rows build on earlier ones, one
    // fault can show up as several failures, and the first one named is the place to start.
    for (const Row &row : rows)
        EXPECT_EQ(row.run(), row.code) << row.call;
    EXPECT_EQ(version, QELVANO_VERSION_NUMBER);
    // The 1048576 bytes set by the SetReviewCache row, accepted and kept although the port was
    // stopped at the time.
    EXPECT_EQ(review.cacheBudget, uint64_t(1) << 20);
    // The PlayBackward row was refused with 6, so the direction must still be forward.
    EXPECT_EQ(review.direction, 1);
}

// Every port function gives 8 for ports -1 and 500 (the time functions 0); 499 is valid.
TEST_F(Exports, PortsOutOfRange)
{
    int32_t v = 0;
    // Every entry takes the port as its argument, so one list serves all the bad ports. A function
    // is covered only if it stands here or in the loop below; a new port function needs its own
    // entry.
    const std::vector<std::function<int32_t(int32_t)>> calls = {
        [](int32_t p) { return QELVANO_CloseFile(p); },
        [](int32_t p) { return QELVANO_CloseStream(p); },
        [](int32_t p) { return QELVANO_OpenStream(p, nullptr, 0); },
        [](int32_t p) { return QELVANO_InputData(p, nullptr, 0); },
        [](int32_t p) { return QELVANO_PlaySound(p); },
        [](int32_t p) { return QELVANO_StopSound(p); },
        [](int32_t p) { return QELVANO_SetVolume(p, 1); },
        [&](int32_t p) { return QELVANO_GetSoundOutput(p, &v); },
        [](int32_t p) { return QELVANO_Play(p, 0); },
        [](int32_t p) { return QELVANO_Stop(p); },
        [](int32_t p) { return QELVANO_Pause(p, 1); },
        [](int32_t p) { return QELVANO_RefreshSurface(p); },
        [](int32_t p) { return QELVANO_SetPlayPos(p, 1); },
        [](int32_t p) { return QELVANO_Fast(p); },
        [](int32_t p) { return QELVANO_Slow(p); },
        [](int32_t p) { return QELVANO_CapPic(p, "/tmp/x.bmp"); },
        [&](int32_t p) { return QELVANO_GetPlayPos(p, &v); },
        [](int32_t p) { return QELVANO_SetParameter(p, 0, 1, 0); },
        [&](int32_t p) { return QELVANO_GetParameter(p, 0, &v, 0); },
        [](int32_t p) { return QELVANO_SetFileEndMsgWnd(p, 1, 1); },
        [](int32_t p) { return QELVANO_StartASFFileCap(p, "/tmp/a.asf", 0); },
        [](int32_t p) { return QELVANO_StopCapture(p); },
        [](int32_t p) { return QELVANO_StartMp4Capture(p, "/tmp/a.rec"); },
        [](int32_t p) { return QELVANO_StopMp4Capture(p); },
        [](int32_t p) { return QELVANO_SetDecodeCallBack(p, nullptr, 0); },
        [&](int32_t p) { return QELVANO_SetDisplayRect(p, 0, nullptr, 0, 1); },
        [&](int32_t p) { return QELVANO_GetVideoSize(p, &v, &v); },
        [](int32_t p) { return QELVANO_OneByOne(p); },
    };
    // -1 and 500 lie just outside the valid range of 0 to 499. The two extremes would expose a
    // range check that overflows or narrows the number first.
    for (int32_t port : {-1, 500, INT32_MIN, INT32_MAX}) {
        // The calls carry no names, so a failure reports the position in the list, counted from 0:
        // call 0 is CloseFile, call 2 OpenStream.
        for (size_t i = 0; i < calls.size(); ++i)
            EXPECT_EQ(calls[i](port), 8) << "call " << i << " port " << port;
        EXPECT_EQ(QELVANO_OpenFile(port, recording_.c_str()), 8);
        // These two return a time, not a code, so a bad port reads as 0, the same as a port with
        // nothing open. SetPlayedTime follows them and returns 0 as well.
        EXPECT_EQ(QELVANO_GetFileTime(port), 0u);
        EXPECT_EQ(QELVANO_GetPlayedTime(port), 0u);
        EXPECT_EQ(QELVANO_SetPlayedTime(port, 0), 0);
    }
    // The highest valid port must work fully: it opens, reports its duration and closes.
    EXPECT_EQ(QELVANO_OpenFile(499, recording_.c_str()), 0);
    EXPECT_EQ(QELVANO_GetFileTime(499), 60000u);
    EXPECT_EQ(QELVANO_CloseFile(499), 0);
}

TEST_F(Exports, QueryFunctionWritesFound)
{
    // Starts at a value that is neither answer, so the 0 below proves that found is written even
    // when the result is 1.
    int32_t found = 5;
    EXPECT_EQ(QELVANO_QueryFunction("OneByOne", &found), 1);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(QELVANO_QueryFunction("Play", &found), 0);
    EXPECT_EQ(found, 1);
    // Names are given without the QELVANO_ prefix.
    for (const char *name : {"Initial", "SetPlayedTime", "StartASFFileCap", "GetPlayedTime"})
        EXPECT_EQ(QELVANO_QueryFunction(name, &found), 0) << name;
    // The first three are exported and called elsewhere in these tests, yet the query answers 1
    // for them, so a 1 does not mean that the function is absent. The last two show that the whole
    // name must match: a trailing space is enough to miss.
    for (const char *name : {"SetDecodeCallBack", "SetDisplayRect", "GetVideoSize", "", "Play "})
        EXPECT_EQ(QELVANO_QueryFunction(name, &found), 1) << name;
}

// A value out of range is not an error: SetParameter returns 0 and stores the nearest limit, so
// only reading it back shows what was kept.
TEST_F(Exports, ParametersAreHeldWithinRange)
{
    struct Case {
        int32_t type, value, expected;
    };
    // Type 0 is held within 0 to 500 and type 1 within 10 to 500. So 1000 becomes 500, -5 becomes
    // 0, and 3 becomes 10 for type 1, while 20 and 40 lie inside and come back unchanged.
    const Case cases[] = {{0, 1000, 500}, {0, -5, 0}, {0, 20, 20},
                          {1, 3, 10},     {1, 999, 500}, {1, 40, 40}};
    for (const Case &c : cases) {
        // No case expects -7, so a GetParameter that returned 0 without writing would be caught.
        int32_t v = -7;
        EXPECT_EQ(QELVANO_SetParameter(kFile, c.type, c.value, 0), 0);
        EXPECT_EQ(QELVANO_GetParameter(kFile, c.type, &v, 0), 0);
        EXPECT_EQ(v, c.expected) << c.type << " " << c.value;
    }
    int32_t v = 0;
    // Type 2 can be read but not set. The read succeeds even without an engine, and the value
    // itself tells that there is none.
    EXPECT_EQ(QELVANO_GetParameter(kFile, 2, &v, 0), 0);
    EXPECT_EQ(v, -1); // no engine before Play
    // The defaults of each kind of player.
    EXPECT_EQ(QELVANO_GetParameter(kStream, 0, &v, 0), 0);
    EXPECT_EQ(v, 10);
    EXPECT_EQ(QELVANO_GetParameter(kStream, 1, &v, 0), 0);
    EXPECT_EQ(v, 40);
    // Needs a freshly opened file: the loop above left type 1 at 40 on kFile, which would hide the
    // default of 30.
    EXPECT_EQ(QELVANO_OpenFile(kSpare, recording_.c_str()), 0);
    EXPECT_EQ(QELVANO_GetParameter(kSpare, 1, &v, 0), 0);
    EXPECT_EQ(v, 30);
}

TEST_F(Exports, EitherCloseClosesEitherKind)
{
    EXPECT_EQ(QELVANO_CloseStream(kFile), 0);
    // An open file would give 60000 here, so 0 shows that the port is empty.
    EXPECT_EQ(QELVANO_GetFileTime(kFile), 0u);
    EXPECT_EQ(QELVANO_CloseFile(kStream), 0);
    // An open stream also reports a file time of 0, so the stream port is tested with Stop, which
    // gives 8 only when nothing is open.
    EXPECT_EQ(QELVANO_Stop(kStream), 8);
    // Both ports can be opened again, each with the other kind.
    EXPECT_EQ(QELVANO_OpenStream(kFile, nullptr, 0), 0);
    EXPECT_EQ(QELVANO_OpenFile(kStream, recording_.c_str()), 0);
}

// An open that fails must leave no half-open player behind, and one aimed at an occupied port must
// not disturb the player there.
TEST_F(Exports, FailedOpenLeavesThePortEmptyAndOccupiedPortsUntouched)
{
    TempFile small("small.rec");
    // One byte short of the 4096 minimum. The zeros hold no valid magic either, so getting 2 and
    // not 3 shows that the size is checked first.
    small.Write(std::vector<uint8_t>(4095, 0));
    EXPECT_EQ(QELVANO_OpenFile(kEmpty, small.c_str()), 2);
    // Code 8 from a close means that there was nothing to close, so the failed open kept nothing
    // on the port.
    EXPECT_EQ(QELVANO_CloseFile(kEmpty), 8);
    EXPECT_EQ(QELVANO_OpenStream(kEmpty, nullptr, 61), 2);
    EXPECT_EQ(QELVANO_Stop(kEmpty), 8);

    // The same file gave 2 on the empty port. Getting 8 here shows that an occupied port is
    // refused before the file's contents count.
    EXPECT_EQ(QELVANO_OpenFile(kFile, small.c_str()), 8);
    EXPECT_EQ(QELVANO_GetFileTime(kFile), 60000u); // the open player is untouched
}

TEST_F(Exports, PositionAndTime)
{
    EXPECT_EQ(QELVANO_GetFileTime(kFile), 60000u);
    EXPECT_EQ(QELVANO_GetFileTime(kStream), 0u);
    EXPECT_EQ(QELVANO_GetPlayedTime(kStream), 0u);
    // Set to a value the call cannot report, so the 0 expected below must have been written.
    int32_t percent = -1;
    // Half of 60 s is requested while nothing plays, and the Stop that follows discards the
    // request, so both the time and the percentage read 0 afterwards.
    EXPECT_EQ(QELVANO_SetPlayPos(kFile, 50), 0);
    EXPECT_EQ(QELVANO_Stop(kFile), 0);
    EXPECT_EQ(QELVANO_GetPlayedTime(kFile), 0u);
    EXPECT_EQ(QELVANO_GetPlayPos(kFile, &percent), 0);
    EXPECT_EQ(percent, 0);
    EXPECT_EQ(QELVANO_GetPlayPos(kFile, nullptr), 0); // nothing to write: no crash

    // A recording without a duration cannot be positioned.
    Recording one;
    // One picture gives a duration of 0, of which no percentage or position can be taken.
    one.Pictures(1, 5000, 40).PadTo(4096);
    TempFile still("still.rec");
    still.Write(one.bytes);
    ASSERT_EQ(QELVANO_OpenFile(kSpare, still.c_str()), 0);
    EXPECT_EQ(QELVANO_GetFileTime(kSpare), 0u);
    EXPECT_EQ(QELVANO_SetPlayPos(kSpare, 10), 9);
    EXPECT_EQ(QELVANO_GetPlayPos(kSpare, &percent), 9);
    // Even time 0 is refused, and with 9, not the 10 that a time beyond the end gets: the missing
    // duration is found before the time is compared.
    EXPECT_EQ(QELVANO_SetPlayedTime(kSpare, 0), 9);
}

// Follows the use count through nested, surplus and repeated calls. It is not held at 0, so a host
// that frees once too often needs one more Initial to make up for it.
TEST_F(Exports, UseCountGatesSetUpAndTeardown)
{
    // The fixture holds one Initial.
    EXPECT_EQ(qelvano::api::LibraryUseCount(), 1);
    // A nested pair takes the count from 1 to 2 and back, so the library stays set up throughout.
    QELVANO_Initial(0);
    QELVANO_Free();
    EXPECT_EQ(qelvano::api::LibraryUseCount(), 1);
    QELVANO_Free();
    QELVANO_Free(); // one too many: below 0
    EXPECT_EQ(qelvano::api::LibraryUseCount(), -1);
    // Two calls are needed to climb from -1 through 0 to 1, the count the fixture's TearDown
    // expects.
    QELVANO_Initial(0);
    QELVANO_Initial(0);
    EXPECT_EQ(qelvano::api::LibraryUseCount(), 1);
    // Open ports stay open across Free.
    EXPECT_EQ(QELVANO_GetFileTime(kFile), 60000u);
}

// The first Initial sets the timer's finest period, the last Free ends it; without the
// timer's capabilities nothing is set and Free ends the initial period of 1.
TEST(LibrarySetUp, TimerPeriodFollowsTheUseCount)
{
    namespace platform = qelvano::platform;
    // Only an Initial that starts from 0 does the set-up, so a count left by another test would
    // make the timer checks below meaningless.
    ASSERT_EQ(qelvano::api::LibraryUseCount(), 0);
    // The record of periods is shared by the whole process; clearing it lets the counts below
    // cover this test's calls alone.
    platform::testing::ResetTimerRecord();
    platform::TimerCaps caps;
    ASSERT_TRUE(platform::GetTimerCaps(caps));
    QELVANO_Initial(0);
    QELVANO_Initial(0);
    QELVANO_Free();
    // The count is 1 at this point. A single open entry shows both that the second Initial began
    // no period of its own and that the first Free did not end the one in use.
    EXPECT_EQ(platform::TimerPeriods().open, std::vector<uint32_t>{caps.periodMin});
    QELVANO_Free();
    EXPECT_TRUE(platform::TimerPeriods().open.empty());
    EXPECT_EQ(platform::TimerPeriods().begun, 1u);
    EXPECT_EQ(platform::TimerPeriods().ended, 1u);
    // The period is still remembered after the last Free, and the second half of the test relies
    // on that.
    EXPECT_EQ(qelvano::api::LibraryTimerPeriod(), caps.periodMin);

    // Starts the counts again, so that begun can be compared with 0 below.
    platform::testing::ResetTimerRecord();
    {
        // Reading the timer's capabilities fails for as long as this object lives, which the inner
        // braces limit to the second half.
        platform::testing::TimerCapsFailure noCaps;
        QELVANO_Initial(0);
        EXPECT_EQ(platform::TimerPeriods().begun, 0u);
        QELVANO_Free(); // ends the remembered period, which was never begun this time
        EXPECT_EQ(platform::TimerPeriods().failedEnds, 1u);
    }
}

// Hosts call Initial and Free from several threads at once: the count stays exact, and
// a set-up never overlaps the teardown of another thread's last Free.
TEST(LibrarySetUp, InitialAndFreeFromManyThreads)
{
    namespace platform = qelvano::platform;
    // The final comparison with 0 means something only if the count starts there.
    ASSERT_EQ(qelvano::api::LibraryUseCount(), 0);
    platform::testing::ResetTimerRecord();
    std::vector<std::thread> threads;
    // Each thread keeps its own calls balanced, 160000 pairs in total. With so many short pairs
    // the count often returns to 0, and it is there that a set-up and a teardown can meet.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 20000; ++i) {
                QELVANO_Initial(0);
                QELVANO_Free();
            }
        });
    // The count and the record are read only after every thread has finished.
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(qelvano::api::LibraryUseCount(), 0);
    // Each set-up was matched by its teardown, one at a time.
    EXPECT_TRUE(platform::TimerPeriods().open.empty());
    // How often the count reaches 0 depends on scheduling, so no fixed number can be expected,
    // only that the two agree.
    EXPECT_EQ(platform::TimerPeriods().begun, platform::TimerPeriods().ended);
    // A teardown that ran ahead of its set-up would try to end a period not yet begun and be
    // counted here, even if the totals agreed afterwards.
    EXPECT_EQ(platform::TimerPeriods().failedEnds, 0u);
}

// Host threads open, query and close ports side by side; every port ends empty.
TEST_F(Exports, PortsFromManyThreads)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([this, t] {
            for (int round = 0; round < 20; ++round) {
                // Each thread has ten ports to itself: thread 0 uses 100 to 109, thread 7 uses 170
                // to 179. Twenty rounds over ten ports use each one twice, so ports are also
                // reopened after a close.
                const int32_t port = 100 + t * 10 + round % 10;
                EXPECT_EQ(QELVANO_OpenFile(port, recording_.c_str()), 0);
                EXPECT_EQ(QELVANO_GetFileTime(port), 60000u);
                // The port holds this thread's own file, so opening a stream on it must be
                // refused.
                EXPECT_EQ(QELVANO_OpenStream(port, nullptr, 0), 8);
                EXPECT_EQ(QELVANO_SetPlayedTime(port, 30000), 0);
                EXPECT_EQ(QELVANO_GetFileTime(kFile), 60000u); // a port the others share
                // The stream open on the next line succeeds only if the port is already free when
                // CloseFile returns.
                EXPECT_EQ(QELVANO_CloseFile(port), 0);
                EXPECT_EQ(QELVANO_OpenStream(port, nullptr, 0), 0);
                EXPECT_EQ(QELVANO_CloseStream(port), 0);
            }
        });
    }
    for (std::thread &t : threads)
        t.join();
    // Covers exactly the 80 ports used above. A 0 here would mean that a player was still open
    // after its thread had closed it.
    for (int32_t port = 100; port < 180; ++port)
        EXPECT_EQ(QELVANO_CloseFile(port), 8) << port;
}

} // namespace
