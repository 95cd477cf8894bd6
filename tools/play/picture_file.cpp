/*
 * Saves a decoded picture under a name whose extension picks the encoder. WritePicture first
 * settles what can fail before any pixel work (the extension, the output path, the temporary
 * file), then has ToRgb convert the planes into one buffer that either encoder can take. The
 * encoders write to a stdio stream on the temporary file, and Commit runs only after writing,
 * flushing and closing have all succeeded.
 */
#include "tools/play/picture_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include <png.h>

#include "tools/common/atomic_file.h"
#include "tools/common/file_check.h"

namespace qelvano::play {

namespace {

// Only the characters of s are lowered, so the suffix must be given in lower case: "A.BMP" matches
// ".bmp", but no name can match ".BMP".
bool EndsWith(const std::string &s, const char *suffix)
{
    const size_t n = std::strlen(suffix);
    if (s.size() < n)
        return false;
    return std::equal(s.end() - ptrdiff_t(n), s.end(), suffix,
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

uint8_t Clip(int v) { return uint8_t(std::clamp(v, 0, 255)); }

// Low byte first whatever the host's byte order, as BMP fields require.
void PutU16(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void PutU32(uint8_t *p, uint32_t v)
{
    PutU16(p, v);
    PutU16(p + 2, v >> 16);
}

using File = std::unique_ptr<FILE, int (*)(FILE *)>;

// A 24-bit bottom-up BMP: file header, BITMAPINFOHEADER, rows of BGR padded to 4 bytes.
bool WriteBmp(FILE *out, const std::vector<uint8_t> &rgb, int width, int height)
{
    constexpr uint32_t kHeaders = 14 + 40;
    // Rounds up to a multiple of 4: width 5 gives 15 bytes, padded to 16; width 4 gives 12 and
    // stays 12.
    const uint32_t rowBytes = (uint32_t(width) * 3 + 3) & ~3u;
    const uint32_t imageBytes = rowBytes * uint32_t(height);
    uint8_t h[kHeaders] = {'B', 'M'};
    PutU32(h + 2, kHeaders + imageBytes);
    PutU32(h + 10, kHeaders);
    PutU32(h + 14, 40);
    PutU32(h + 18, uint32_t(width));
    // A positive height tells readers that the bottom row comes first, so the loop below must run
    // from the last row up.
    PutU32(h + 22, uint32_t(height));
    PutU16(h + 26, 1);  // planes
    PutU16(h + 28, 24); // bits per pixel
    PutU32(h + 34, imageBytes);
    PutU32(h + 38, 2835); // 72 dots per inch, as pixels per metre
    PutU32(h + 42, 2835);
    if (std::fwrite(h, 1, sizeof h, out) != sizeof h)
        return false;
    // One buffer serves each row; the padding at its end is never written to and so stays zero.
    std::vector<uint8_t> row(rowBytes, 0);
    for (int y = height - 1; y >= 0; --y) {
        const uint8_t *src = rgb.data() + size_t(y) * size_t(width) * 3;
        for (int x = 0; x < width; ++x) {
            row[size_t(x) * 3 + 0] = src[x * 3 + 2];
            row[size_t(x) * 3 + 1] = src[x * 3 + 1];
            row[size_t(x) * 3 + 2] = src[x * 3 + 0];
        }
        if (std::fwrite(row.data(), 1, row.size(), out) != row.size())
            return false;
    }
    return true;
}

bool WritePng(FILE *out, const std::vector<uint8_t> &rgb, int width, int height)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(width);
    image.height = png_uint_32(height);
    image.format = PNG_FORMAT_RGB;
    // The positive stride says that the buffer starts with the top row, as ToRgb lays it out.
    const bool ok = png_image_write_to_stdio(&image, out, 0, rgb.data(), png_int_32(width * 3), nullptr) != 0;
    png_image_free(&image);
    return ok;
}

} // namespace

bool PictureFormatFor(const std::string &path, PictureFormat &format)
{
    if (EndsWith(path, ".bmp"))
        format = PictureFormat::Bmp;
    else if (EndsWith(path, ".png"))
        format = PictureFormat::Png;
    else
        return false;
    return true;
}

std::vector<uint8_t> ToRgb(const Picture &p)
{
    std::vector<uint8_t> rgb(size_t(p.width) * size_t(p.height) * 3);
    const int cw = p.ChromaWidth();
    for (int y = 0; y < p.height; ++y) {
        const uint8_t *ys = p.y.data() + size_t(y) * size_t(p.width);
        // One chroma sample serves a block of 2x2 pixels: rows 0 and 1 both read chroma row 0, and
        // columns 0 and 1 its first sample.
        const uint8_t *us = p.u.data() + size_t(y / 2) * size_t(cw);
        const uint8_t *vs = p.v.data() + size_t(y / 2) * size_t(cw);
        uint8_t *out = rgb.data() + size_t(y) * size_t(p.width) * 3;
        for (int x = 0; x < p.width; ++x) {
            // Fixed point with 8 fraction bits, 128 being the rounding half. For grey, luma 16
            // gives 128 >> 8 = 0 and 235 gives 65390 >> 8 = 255; luma 255 gives 278, which Clip
            // brings back to 255.
            const int c = 298 * (ys[x] - 16) + 128;
            const int d = us[x / 2] - 128, e = vs[x / 2] - 128;
            out[x * 3 + 0] = Clip((c + 409 * e) >> 8);
            out[x * 3 + 1] = Clip((c - 100 * d - 208 * e) >> 8);
            out[x * 3 + 2] = Clip((c + 516 * d) >> 8);
        }
    }
    return rgb;
}

std::string WritePicture(const Picture &picture, const std::string &path)
{
    PictureFormat format;
    if (!PictureFormatFor(path, format))
        return "the name must end in .bmp or .png";
    if (std::string problem = tools::OutputProblem(path); !problem.empty())
        return problem;
    std::string error;
    std::optional<tools::AtomicFile> file = tools::AtomicFile::Create(path, error);
    if (!file)
        return error;
    const std::vector<uint8_t> rgb = ToRgb(picture);
    File out(std::fopen(file->TempPath().c_str(), "wb"), &std::fclose);
    if (!out)
        return std::strerror(errno);
    const bool written = format == PictureFormat::Png ? WritePng(out.get(), rgb, picture.width, picture.height)
                                                      : WriteBmp(out.get(), rgb, picture.width, picture.height);
    const bool flushed = std::fflush(out.get()) == 0;
    // Released first, so that the deleter does not close the stream a second time. The result
    // counts because buffered data may fail to reach the disk as late as here.
    const int closeResult = std::fclose(out.release());
    if (!written || !flushed || closeResult != 0)
        return tools::WriteProblem(path);
    if (const int e = file->Commit(true))
        return std::strerror(e);
    return {};
}

} // namespace qelvano::play
