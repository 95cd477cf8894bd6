// The PlayState moves of Pause, Fast, Slow and OneByOne, as one table per control.
#include <gtest/gtest.h>

#include "player/play_controls.h"

namespace qelvano::player {
namespace {

struct Row {
    int32_t before;
    int32_t after;
    bool resync;
    Sound sound;
};

TEST(PlayControls, Fast)
{
    const Row rows[] = {{11, 11, false, Sound::Unchanged}, {6, 7, true, Sound::AsChosen},
                        {3, 4, false, Sound::Mute},        {5, 6, false, Sound::Mute},
                        {7, 8, false, Sound::Mute},        {10, 11, false, Sound::Mute},
                        {1, 8, false, Sound::Mute},        {2, 8, false, Sound::Mute},
                        {0, 8, false, Sound::Mute},        {12, 8, false, Sound::Mute}};
    for (const Row &r : rows) {
        const ControlStep s = FastStep(r.before);
        EXPECT_EQ(s.state, r.after) << r.before;
        EXPECT_EQ(s.resyncClock, r.resync) << r.before;
        EXPECT_EQ(s.sound, r.sound) << r.before;
    }
}

TEST(PlayControls, Slow)
{
    const Row rows[] = {{3, 3, false, Sound::Unchanged}, {8, 7, true, Sound::AsChosen},
                        {4, 3, false, Sound::Mute},      {7, 6, false, Sound::Mute},
                        {9, 8, false, Sound::Mute},      {11, 10, false, Sound::Mute},
                        {1, 6, false, Sound::Mute},      {2, 6, false, Sound::Mute},
                        {12, 6, false, Sound::Mute}};
    for (const Row &r : rows) {
        const ControlStep s = SlowStep(r.before);
        EXPECT_EQ(s.state, r.after) << r.before;
        EXPECT_EQ(s.resyncClock, r.resync) << r.before;
        EXPECT_EQ(s.sound, r.sound) << r.before;
    }
}

TEST(PlayControls, PauseRemembersTheSpeedToResumeAt)
{
    int32_t resume = kStateNormal;
    ControlStep s = PauseStep(9, true, resume);
    EXPECT_EQ(s.state, kStatePaused);
    EXPECT_EQ(s.sound, Sound::Mute);
    EXPECT_EQ(resume, 9);
    s = PauseStep(kStatePaused, true, resume); // pausing again changes nothing
    EXPECT_EQ(s.sound, Sound::Unchanged);
    EXPECT_EQ(resume, 9);
    s = PauseStep(kStatePaused, false, resume);
    EXPECT_EQ(s.state, 9);
    EXPECT_TRUE(s.resyncClock);
    EXPECT_EQ(s.sound, Sound::Unchanged); // not normal speed: stays muted

    // A pause from single step keeps the remembered state; resuming to 7 restores sound.
    resume = kStateNormal;
    s = PauseStep(kStateStep, true, resume);
    EXPECT_EQ(resume, kStateNormal);
    s = PauseStep(kStatePaused, false, resume);
    EXPECT_EQ(s.state, kStateNormal);
    EXPECT_EQ(s.sound, Sound::AsChosen);

    // Resume while not paused: nothing. Pause at normal speed, then Fast: 8, and a
    // following resume changes nothing.
    s = PauseStep(kStatePaused, true, resume);
    s = FastStep(s.state);
    EXPECT_EQ(s.state, 8);
    EXPECT_EQ(s.sound, Sound::Mute);
    s = PauseStep(s.state, false, resume);
    EXPECT_EQ(s.state, 8);
    EXPECT_FALSE(s.resyncClock);
}

TEST(PlayControls, OneByOneSteps)
{
    const ControlStep s = OneByOneStep();
    EXPECT_EQ(s.state, kStateStep);
    EXPECT_EQ(s.sound, Sound::AsChosen);
}

} // namespace
} // namespace qelvano::player
