// libmpg123 as the benchmarks' reference: a feed-mode handle set up as the player's own
// decoder is (no read-ahead, no gapless trimming, no resampling, 16-bit PCM at `rate`).
#pragma once

#include <mpg123.h>

#include <cstdint>

namespace qelvano::bench {

// The caller deletes it (mpg123_delete).
inline mpg123_handle *OpenBareMpg123(int32_t rate)
{
    mpg123_handle *mh = mpg123_new(nullptr, nullptr);
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_NO_READAHEAD, 0);
    mpg123_param(mh, MPG123_REMOVE_FLAGS, MPG123_GAPLESS | MPG123_AUTO_RESAMPLE, 0);
    mpg123_format_none(mh);
    mpg123_format(mh, rate, MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    mpg123_open_feed(mh);
    return mh;
}

} // namespace qelvano::bench
