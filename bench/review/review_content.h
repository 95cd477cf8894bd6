// Recordings for the review benchmarks, made with ffmpeg's test sources and qelvano-mux
// on first use and kept in the temporary folder.
#pragma once

#include <string>

namespace qelvano::bench {

struct ReviewContent {
    std::string name;
    std::string path; // empty when it could not be made
    int width = 0;
    int height = 0;
};

// 12 s at 25 pictures/s with a key frame every 50 pictures: D1 MPEG-4, 720p and 1080p
// H.264.
ReviewContent GopRecording(const std::string &name);
// One hour of D1 MPEG-4 at 25 pictures/s, a key frame a second (a minute's stream
// repeated sixty times).
ReviewContent HourRecording();

} // namespace qelvano::bench
