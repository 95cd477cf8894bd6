/*
 * Chooses decoder limits from the announced picture size and ties a library decoder's lifetime to
 * an H264Instance, with creation and destruction sharing one lock while decoding takes none here.
 */
#include "engine/h264_instance.h"

#include <algorithm>
#include <mutex>

#include "platform/mutex.h"
#include "platform/no_destructor.h"

namespace qelvano::engine {

namespace {

// Serialises creating and destroying instances; lives until the process ends.
platform::Mutex &CreateDestroyLock()
{
    // Never destroyed, so an instance destroyed during static destruction can still lock it.
    static platform::NoDestructor<platform::Mutex> lock;
    return *lock;
}

// Rounds up to whole 16-pixel blocks: 1080 gives 68.
constexpr uint32_t Macroblocks(int32_t pixels) { return (uint32_t(pixels) + 15) / 16; }

} // namespace

platform::H264DecAttributes H264Attributes(int32_t width, int32_t height)
{
    platform::H264DecAttributes a;
    if (width <= 720) {
        a.maxWidthMbs = 45;
        a.maxHeightMbs = 36;
    } else if (width <= 1280) {
        a.maxWidthMbs = 80;
        a.maxHeightMbs = 50;
    } else {
        // 2560 x 1440 gives 160 x 90, while 1920 x 1080 stays at the 120 x 68 minimum.
        a.maxWidthMbs = std::max<uint32_t>(120, Macroblocks(width));
        // A negative height is raised to 0 first, as the unsigned conversion would make it huge.
        a.maxHeightMbs = std::max<uint32_t>(68, Macroblocks(std::max(height, 0)));
    }
    return a;
}

std::unique_ptr<H264Instance> H264Instance::Create(int32_t width, int32_t height)
{
    const platform::H264DecAttributes attributes = H264Attributes(width, height);
    // The owner first, so that no failure after the decoder's creation can leak it.
    std::unique_ptr<H264Instance> instance(new H264Instance(nullptr));
    {
        std::lock_guard guard(CreateDestroyLock());
        instance->decoder_ = platform::Hi264DecCreate(attributes);
    }
    // The instance dropped here has no decoder, so its destructor returns before taking the lock.
    if (!instance->decoder_)
        return nullptr;
    return instance;
}

H264Instance::~H264Instance()
{
    if (!decoder_)
        return;
    std::lock_guard guard(CreateDestroyLock());
    platform::Hi264DecDestroy(decoder_);
}

} // namespace qelvano::engine
