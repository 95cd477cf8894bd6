// Pictures written as files: 24-bit BMP or 8-bit RGB PNG, chosen by the name's extension,
// converted from the decoded 4:2:0 planes with the BT.601 studio-range matrix.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/play/picture.h"

namespace qelvano::play {

enum class PictureFormat { Bmp, Png };

// The format a name asks for: ".bmp" or ".png", in any case; false for another name.
bool PictureFormatFor(const std::string &path, PictureFormat &format);

// Packed RGB, top row first, three bytes a pixel.
std::vector<uint8_t> ToRgb(const Picture &picture);

// Writes the picture to path (replacing a file there; no partial file is left on
// failure). Empty on success, else the reason.
std::string WritePicture(const Picture &picture, const std::string &path);

} // namespace qelvano::play
