// The frame lists written beside each test recording (NAME.list, by qelvano-mux --list):
// one line per frame in file order.
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace qelvano::testing {

struct ListedFrame {
    int64_t offset = 0;
    uint32_t timestamp = 0;
    int32_t video = 0;
    int32_t audio = 0;
    bool key = false;
    uint32_t sequence = 0;
};

// The list beside `recording` (content/NAME.qvr); empty when there is none.
inline std::vector<ListedFrame> ReadList(const std::string &recording)
{
    std::ifstream in(recording.substr(0, recording.size() - 4) + ".list");
    std::vector<ListedFrame> frames;
    std::string line;
    std::getline(in, line); // column names
    while (std::getline(in, line)) {
        std::istringstream s(line);
        int64_t index, offset;
        std::string form;
        uint32_t ts, sequence = 0;
        int32_t video, audio, key;
        s >> index >> offset >> form >> ts >> video >> audio >> key >> sequence;
        frames.push_back({offset, ts, video, audio, video > 0 && key != 0, sequence});
    }
    return frames;
}

} // namespace qelvano::testing
