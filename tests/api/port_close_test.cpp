// Closing a port beside other calls on it: the close waits for the calls that hold the
// player and refuses the port meanwhile, without holding up other ports; Stop and close
// asked from inside a port's own decode callback (a thread marked as the workers mark it)
// return at once and are carried out by the library; hosts racing closes against their
// own calls on the port.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "api/port_table.h"
#include "platform/callback_scope.h"
#include "qelvano/qelvano.h"
#include "tests/player/recording.h"

namespace {

using namespace std::chrono_literals;
using qelvano::api::FoundPort;
using qelvano::api::Ports;
using qelvano::CallbackScope;
using qelvano::testing::Recording;
using qelvano::testing::TempFile;

constexpr int32_t kPort = 20;
constexpr int32_t kOther = 21;
constexpr uint32_t kDuration = 60000;

// Polls until done() holds; false after ten seconds.
bool WaitUntil(const std::function<bool()> &done)
{
    for (int i = 0; i < 10000; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(1ms);
    }
    return done();
}

// Runs body on a thread of its own marked as port's decode callback, and waits for it.
void OnCallbackThread(int32_t port, const std::function<void()> &body)
{
    std::thread t([&] {
        CallbackScope scope(port);
        body();
    });
    t.join();
}

class PortClose : public ::testing::Test {
protected:
    void SetUp() override
    {
        Recording r;
        r.Pictures(1501, 1000, 40, 25); // 60 s
        file_.Write(r.bytes);
        QELVANO_Initial(0);
        ASSERT_EQ(QELVANO_OpenFile(kPort, path()), 0);
    }
    void TearDown() override
    {
        QELVANO_CloseFile(kPort);
        QELVANO_CloseFile(kOther);
        QELVANO_Free();
    }
    const char *path() const { return file_.c_str(); }

    TempFile file_{"port-close.rec"};
};

TEST_F(PortClose, WaitsForTheCallsHoldingThePlayerAndRefusesThePortMeanwhile)
{
    FoundPort held = Ports().FindPort(kPort);
    ASSERT_TRUE(held.File());
    std::atomic<bool> closed{false};
    std::thread closer([&] {
        EXPECT_EQ(QELVANO_CloseFile(kPort), 0);
        closed = true;
    });
    // The port answers as empty from the moment the close begins.
    ASSERT_TRUE(WaitUntil([] { return QELVANO_GetFileTime(kPort) == 0; }));
    EXPECT_EQ(QELVANO_GetPlayedTime(kPort), 0u);
    EXPECT_EQ(QELVANO_SetPlayedTime(kPort, 1000), 0);
    EXPECT_EQ(QELVANO_Pause(kPort, 1), QELVANO_ERR_PORT);
    EXPECT_EQ(QELVANO_SetParameter(kPort, 0, 5, 0), QELVANO_ERR_PORT);
    EXPECT_EQ(QELVANO_CloseFile(kPort), QELVANO_ERR_PORT);
    EXPECT_EQ(QELVANO_OpenFile(kPort, path()), QELVANO_ERR_PORT);
    EXPECT_EQ(QELVANO_OpenStream(kPort, nullptr, 0), QELVANO_ERR_PORT);

    // Nothing else waits for the close: other ports open and close, and the closing
    // player's callback thread asking after its port gets its answer.
    EXPECT_EQ(QELVANO_OpenFile(kOther, path()), 0);
    EXPECT_EQ(QELVANO_GetFileTime(kOther), kDuration);
    OnCallbackThread(kPort, [] {
        EXPECT_EQ(QELVANO_GetPlayedTime(kPort), 0u);
        EXPECT_EQ(QELVANO_GetFileTime(kOther), kDuration);
    });
    EXPECT_EQ(QELVANO_CloseFile(kOther), 0);

    // The call still holding the player finds it whole, and the close waits for it.
    EXPECT_EQ(held.File()->Duration(), kDuration);
    EXPECT_EQ(held.File()->SeekTo(30000), 0);
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(closed);
    FoundPort copy = held;
    held = {};
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(closed) << "a copy holds the player as well";
    copy = {};
    closer.join();
    EXPECT_TRUE(closed);
    EXPECT_EQ(QELVANO_OpenFile(kPort, path()), 0);
}

TEST_F(PortClose, ACloseFromThePortsOwnCallbackReturnsAtOnce)
{
    // A call on another thread holds the player, so the player cannot be destroyed yet:
    // a close that waited would not return.
    FoundPort held = Ports().FindPort(kPort);
    OnCallbackThread(kPort, [&] {
        EXPECT_EQ(QELVANO_CloseFile(kPort), 0);
        EXPECT_EQ(QELVANO_GetFileTime(kPort), 0u);
        EXPECT_EQ(QELVANO_OpenFile(kPort, path()), QELVANO_ERR_PORT);
        EXPECT_EQ(QELVANO_CloseStream(kPort), QELVANO_ERR_PORT);
    });
    EXPECT_EQ(Ports().Deferred().Pending(), 1u);
    EXPECT_EQ(QELVANO_OpenFile(kPort, path()), QELVANO_ERR_PORT);
    held = {};
    // QELVANO_Free waits for the destruction.
    QELVANO_Free();
    EXPECT_EQ(Ports().Deferred().Pending(), 0u);
    QELVANO_Initial(0);
    EXPECT_EQ(QELVANO_OpenFile(kPort, path()), 0);
}

TEST_F(PortClose, AStopFromThePortsOwnCallbackIsCarriedOutAfterIt)
{
    ASSERT_EQ(QELVANO_SetPlayedTime(kPort, 30000), 0);
    FoundPort held = Ports().FindPort(kPort);
    ASSERT_NE(held.File()->SeekRequest(), 0);
    OnCallbackThread(kPort, [] { EXPECT_EQ(QELVANO_Stop(kPort), 0); });
    QELVANO_Free();
    QELVANO_Initial(0);
    EXPECT_EQ(held.File()->SeekRequest(), 0) << "the Stop discards the seek request";
    EXPECT_EQ(held.File()->CurrentTimestamp(), held.File()->FirstTimestamp());

    // From another port's callback too: that port's worker may be in a callback that
    // waits for the caller (two ports stopping each other), so nothing there waits.
    ASSERT_EQ(QELVANO_SetPlayedTime(kPort, 30000), 0);
    ASSERT_NE(held.File()->SeekRequest(), 0);
    OnCallbackThread(kOther, [] { EXPECT_EQ(QELVANO_Stop(kPort), 0); });
    QELVANO_Free();
    QELVANO_Initial(0);
    EXPECT_EQ(held.File()->SeekRequest(), 0);
    held = {};
    OnCallbackThread(kOther, [] { EXPECT_EQ(QELVANO_CloseFile(kPort), 0); });
    EXPECT_EQ(QELVANO_Pause(kPort, 1), QELVANO_ERR_PORT) << "the port is empty at once";
    QELVANO_Free();
    QELVANO_Initial(0);
    EXPECT_EQ(Ports().Deferred().Pending(), 0u);
    EXPECT_EQ(QELVANO_OpenFile(kPort, path()), 0);
}

TEST_F(PortClose, AFreeFromInsideACallbackDoesNotWait)
{
    FoundPort held = Ports().FindPort(kPort);
    OnCallbackThread(kPort, [] {
        EXPECT_EQ(QELVANO_CloseFile(kPort), 0);
        QELVANO_Initial(0);
        EXPECT_EQ(QELVANO_Free(), 0); // the close waits for `held`: a wait would hang
    });
    held = {};
}

// Hosts whose threads close and reopen a port while others seek, record and ask after it:
// every call returns one of its codes, nothing is used after it is freed (the sanitizer
// builds run this).
TEST_F(PortClose, ClosesRacingTheHostsOwnCallsOnThePort)
{
    const std::string asfPath = qelvano::testing::TempDir() + "/port-close-race.asf";
    std::atomic<bool> done{false};
    std::vector<std::thread> callers;
    for (int seekers = 0; seekers < 2; ++seekers) {
        callers.emplace_back([&] {
            while (!done) {
                const int32_t code = QELVANO_SetPlayedTime(kPort, 31000);
                EXPECT_TRUE(code == 0 || code == QELVANO_ERR_REFUSED) << code;
                const uint32_t played = QELVANO_GetPlayedTime(kPort);
                EXPECT_LE(played, kDuration);
            }
        });
    }
    callers.emplace_back([&] {
        while (!done) {
            const int32_t code = QELVANO_StartASFFileCap(kPort, asfPath.c_str(), 0);
            EXPECT_TRUE(code == 0 || code == QELVANO_ERR_OPEN || code == QELVANO_ERR_PORT) << code;
            QELVANO_StopCapture(kPort);
        }
    });
    callers.emplace_back([&] {
        while (!done) {
            const int32_t code = QELVANO_SetParameter(kPort, 0, 20, 0);
            EXPECT_TRUE(code == 0 || code == QELVANO_ERR_PORT) << code;
            int32_t percent = -1;
            QELVANO_GetPlayPos(kPort, &percent);
        }
    });
    // Each open lasts a little while, so that the calls are under way when the close
    // comes.
    for (int i = 0; i < 400; ++i) {
        std::this_thread::sleep_for(std::chrono::microseconds(i % 300));
        EXPECT_EQ(QELVANO_CloseFile(kPort), 0);
        ASSERT_EQ(QELVANO_OpenFile(kPort, path()), 0);
    }
    done = true;
    for (std::thread &t : callers)
        t.join();
    std::remove(asfPath.c_str());
}

} // namespace
