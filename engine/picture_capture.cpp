#include "engine/picture_capture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "display/picture_converter.h"
#include "platform/file_descriptor.h"

namespace qelvano::engine {

namespace {

void Put16(uint8_t *p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void Put32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

void WriteHeaders(uint8_t *p, int32_t width, int32_t height, uint32_t fileSize)
{
    constexpr uint32_t kInfoHeaderSize = 40;
    constexpr uint32_t kPixelsPerMetre = 2834; // 72 dpi
    p[0] = 'B';
    p[1] = 'M';
    Put32(p + 2, fileSize);
    Put32(p + 6, 0); // two reserved words
    Put32(p + 10, kBmpHeaderSize);
    Put32(p + 14, kInfoHeaderSize);
    Put32(p + 18, uint32_t(width));
    Put32(p + 22, uint32_t(height)); // positive: bottom row first
    Put16(p + 26, 1);                // planes
    Put16(p + 28, 24);               // bits per pixel
    Put32(p + 30, 0);                // no compression
    Put32(p + 34, 0);                // image size (may be 0 without compression)
    Put32(p + 38, kPixelsPerMetre);
    Put32(p + 42, kPixelsPerMetre);
    Put32(p + 46, 0); // colours used
    Put32(p + 50, 0); // important colours
}

// A name beside `path` that no other capture of this process uses at the same time.
std::string TemporaryName(const std::string &path)
{
    static std::atomic<uint32_t> serial{0};
    return path + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
}

} // namespace

std::vector<uint8_t> EncodeBmp(const CapturedPlanes &picture)
{
    const int32_t w = picture.width;
    const int32_t h = picture.height;
    if (w <= 0 || h <= 0 || w > display::PictureConverter::kMaxSize ||
        h > display::PictureConverter::kMaxSize)
        return {};
    const uint32_t row = BmpRowSize(w);
    const uint64_t fileSize = BmpFileSize(w, h);
    std::vector<uint8_t> file;
    try {
        // Two spare rows: the conversion may write whole blocks past an odd last row.
        file.resize(size_t(fileSize) + 2 * size_t(row));
    } catch (const std::bad_alloc &) {
        return {};
    }
    uint8_t *pixels = file.data() + kBmpHeaderSize;
    display::PictureConverter converter;
    if (converter.Convert(picture.y, picture.u, picture.v, picture.yStride, picture.yStride / 2,
                          w, h, pixels, int32_t(row), display::kColourRgb24) != 0)
        return {};
    file.resize(size_t(fileSize));
    // Top row first as converted: turn the rows round, clear each row's filler.
    const uint32_t used = uint32_t(w) * 3;
    for (int32_t top = 0, bottom = h - 1; top < bottom; ++top, --bottom)
        std::swap_ranges(pixels + size_t(top) * row, pixels + size_t(top) * row + used,
                         pixels + size_t(bottom) * row);
    if (row != used)
        for (int32_t r = 0; r < h; ++r)
            std::memset(pixels + size_t(r) * row + used, 0, row - used);
    WriteHeaders(file.data(), w, h, uint32_t(fileSize));
    return file;
}

bool CapturePathUsable(const char *path)
{
    if (!path || !*path)
        return false;
    struct stat st;
    if (stat(path, &st) != 0)
        return errno == ENOENT;
    return S_ISREG(st.st_mode);
}

bool WriteFileReplacing(const char *path, const std::vector<uint8_t> &bytes)
{
    if (!CapturePathUsable(path))
        return false;
    // Through a symbolic link the file it names is replaced, not the link.
    std::string target = path;
    if (char *resolved = realpath(path, nullptr)) {
        target = resolved;
        std::free(resolved);
    }
    const std::string temporary = TemporaryName(target);
    // O_EXCL: never opens (and so never blocks on) anything that already exists.
    platform::UniqueFd fd(open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fd.isValid())
        return false;
    bool written = platform::WriteAll(fd, bytes.data(), bytes.size()) == 0;
    written = platform::Close(fd) == 0 && written;
    if (written && std::rename(temporary.c_str(), target.c_str()) == 0)
        return true;
    std::remove(temporary.c_str());
    return false;
}

} // namespace qelvano::engine
