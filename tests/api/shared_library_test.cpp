// The shared library as a host uses it: only the public header and the exported
// functions, on a real recording.
#include <gtest/gtest.h>

#include "qelvano/qelvano.h"

namespace {

TEST(SharedLibrary, OpensMeasuresAndSeeksARealRecording)
{
    ASSERT_EQ(QELVANO_Initial(0), 0);
    ASSERT_EQ(QELVANO_OpenFile(0, "content/h264_short_v2_12s.qvr"), 0);
    EXPECT_EQ(QELVANO_GetFileTime(0), 11960u);
    EXPECT_EQ(QELVANO_SetPlayPos(0, 50), 0);
    EXPECT_EQ(QELVANO_SetPlayedTime(0, 11960), 0);
    EXPECT_EQ(QELVANO_SetPlayedTime(0, 11961), 10);
    int32_t percent = -1;
    EXPECT_EQ(QELVANO_GetPlayPos(0, &percent), 0);
    EXPECT_EQ(percent, 0); // nothing played yet
    EXPECT_EQ(QELVANO_Play(0, 0), 0); // no window: the decode callback alone would see it
    EXPECT_EQ(QELVANO_Stop(0), 0);
    EXPECT_EQ(QELVANO_OpenFile(0, "content/h264_short_v1.qvr"), 8);
    EXPECT_EQ(QELVANO_CloseFile(0), 0);
    EXPECT_EQ(QELVANO_OpenFile(0, "content/no-such-file.qvr"), 1);
    EXPECT_EQ(QELVANO_Free(), 0);
}

} // namespace
