// What the tests compare decoded pictures and their times with: the PSNR of two packed
// pictures, and the time lists beside the B-frame streams (content/es/NAME.pts and
// NAME.frames, one number a line).
#pragma once

#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace qelvano::testing {

// In dB over all bytes; 99 when equal, 0 when the sizes differ or both are empty.
inline double Psnr(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
{
    if (a.size() != b.size() || a.empty())
        return 0;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    if (sum == 0)
        return 99;
    return 10.0 * std::log10(255.0 * 255.0 * double(a.size()) / sum);
}

inline std::vector<uint32_t> ReadTimes(const std::string &path)
{
    std::vector<uint32_t> times;
    std::ifstream in(path);
    for (uint32_t t; in >> t;)
        times.push_back(t);
    return times;
}

} // namespace qelvano::testing
