// The deinterlacer's frame build in its slow, obvious form: whole fields as vectors, one
// pixel at a time, the steps in their documented order. Tests compare the library with
// it bit for bit; the benchmark measures it beside the library.
#ifndef QELVANO_TESTS_DEINTERLACE_REFERENCE_H
#define QELVANO_TESTS_DEINTERLACE_REFERENCE_H

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace qelvano::deinterlace::test {

struct Geometry {
    int width, fieldHeight, srcYStride, srcUVStride, dstYStride, dstUVStride;
};

class ReferenceDeinterlacer {
public:
    explicit ReferenceDeinterlacer(const Geometry &g)
        : g_(g),
          counters_(static_cast<size_t>(g.fieldHeight) * g.srcYStride, 0),
          chromaU_(static_cast<size_t>(g.fieldHeight) * g.srcUVStride / 2 + 8, 128),
          chromaV_(chromaU_)
    {
        for (auto &f : ring_)
            f.assign(static_cast<size_t>(g.fieldHeight) * g.srcYStride, 128);
    }

    // One field; type 2 also writes the frame.
    void Process(uint8_t *dstY, uint8_t *dstU, uint8_t *dstV, const uint8_t *srcY,
                 const uint8_t *srcU, const uint8_t *srcV, int type)
    {
        const int n = g_.fieldHeight, w = g_.width;
        for (int k = 0; k < n; ++k)
            for (int x = 0; x < w; ++x)
                ring_[0][Y(k, x)] = srcY[k * g_.srcYStride + x];
        if (type == 2)
            Build(dstY, dstU, dstV);
        // Current becomes one back, ..., three back becomes the next current.
        std::rotate(ring_.begin(), ring_.begin() + 3, ring_.end());
        for (int r = 0; r < n / 2; ++r)
            for (int x = 0; x < w / 2; ++x) {
                chromaU_[r * g_.srcUVStride + x] = srcU[r * g_.srcUVStride + x];
                chromaV_[r * g_.srcUVStride + x] = srcV[r * g_.srcUVStride + x];
            }
    }

    // The odd-line pixel at column c between two lines: the pair of the three directions
    // (straight, then the two diagonals, each only when strictly closer) whose pixels
    // differ least, averaged.
    static uint8_t Interpolate(const uint8_t *above, const uint8_t *below, int c)
    {
        int p = above[c], q = below[c];
        if (std::abs(above[c + 1] - below[c - 1]) < std::abs(p - q)) {
            p = above[c + 1];
            q = below[c - 1];
        }
        if (std::abs(above[c - 1] - below[c + 1]) < std::abs(p - q)) {
            p = above[c - 1];
            q = below[c + 1];
        }
        return static_cast<uint8_t>((p + q) >> 1);
    }

private:
    size_t Y(int k, int x) const { return static_cast<size_t>(k) * g_.srcYStride + x; }

    void Build(uint8_t *dstY, uint8_t *dstU, uint8_t *dstV)
    {
        const int n = g_.fieldHeight, w = g_.width;
        const std::vector<uint8_t> &b = ring_[0], &t = ring_[1], &bOld = ring_[2],
                                   &tOld = ring_[3];
        auto out = [&](int row, int x) -> uint8_t & { return dstY[row * g_.dstYStride + x]; };

        for (int x = 0; x < w; ++x) {
            out(0, x) = out(1, x) = t[Y(0, x)];
            out(2 * n - 2, x) = out(2 * n - 1, x) = t[Y(n - 1, x)];
        }
        for (int k = n - 2; k >= 1; --k) {
            for (int x = 0; x < w; ++x)
                out(2 * k, x) = out(2 * k + 1, x) = t[Y(k, x)];
            // Pairs from column 2; with an odd width column w - 3 stays a border column.
            for (int x = 2; x + 1 <= w - 3; x += 2) {
                int db = 0, dt = 0;
                for (int kk = k; kk <= k + 1; ++kk)
                    for (int xx = x; xx <= x + 1; ++xx) {
                        db += b[Y(kk, xx)] - bOld[Y(kk, xx)];
                        dt += t[Y(kk, xx)] - tOld[Y(kk, xx)];
                    }
                uint8_t &count = counters_[Y(k, x)];
                bool interpolate = true;
                if (std::abs(db) >= 50 || std::abs(dt) >= 50) {
                    count = 0;
                } else {
                    count = static_cast<uint8_t>(count + 1);
                    if (count >= 8) {
                        count = 7;
                        interpolate = false;
                    }
                }
                for (int c = x; c <= x + 1; ++c)
                    out(2 * k + 1, c) = interpolate
                                            ? Interpolate(&t[Y(k, 0)], &t[Y(k + 1, 0)], c)
                                            : b[Y(k, c)];
            }
        }
        // Chroma of T, each line twice; an odd field height repeats the last line.
        for (int row = 0; row < n; ++row) {
            const int from = std::min(row / 2, n / 2 - 1);
            for (int x = 0; x < w / 2; ++x) {
                dstU[row * g_.dstUVStride + x] = chromaU_[from * g_.srcUVStride + x];
                dstV[row * g_.dstUVStride + x] = chromaV_[from * g_.srcUVStride + x];
            }
        }
    }

    Geometry g_;
    std::array<std::vector<uint8_t>, 4> ring_;  // current, one, two, three back
    std::vector<uint8_t> counters_;
    std::vector<uint8_t> chromaU_, chromaV_;
};

} // namespace qelvano::deinterlace::test

#endif
