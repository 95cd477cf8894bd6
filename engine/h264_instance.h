// One H.264 decoder library instance, created and destroyed under the process-wide lock
// that serialises those two calls across every decoder of every port.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/h264_decoder.h"

namespace qelvano::engine {

// The attribute record for a stream of `width` x `height`: macroblock limits 45 x 36 up
// to width 720 and 80 x 50 up to 1280. Wider streams get room for 1920 x 1088, or for
// the announced size rounded up to whole macroblocks when that is larger.
platform::H264DecAttributes H264Attributes(int32_t width, int32_t height);

class H264Instance final {
public:
    // None when the library refuses.
    static std::unique_ptr<H264Instance> Create(int32_t width, int32_t height);
    ~H264Instance();
    H264Instance(const H264Instance &) = delete;
    H264Instance &operator=(const H264Instance &) = delete;

    // Hi264DecFrame on this instance.
    int32_t Frame(const uint8_t *data, uint32_t length, uint32_t timestamp,
                  platform::H264DecOutput &output, uint32_t flags = 0)
    {
        return platform::Hi264DecFrame(decoder_, data, length, timestamp, &output, flags);
    }

private:
    explicit H264Instance(platform::H264Decoder *decoder) : decoder_(decoder) {}
    platform::H264Decoder *decoder_;
};

} // namespace qelvano::engine
