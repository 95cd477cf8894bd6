// Reading the generated test content (tests run from the build tree's top).
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace qelvano::testing {

inline std::vector<uint8_t> ReadBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One packet of ffprobe's `-show_entries packet=size,flags -of csv=p=0` list.
struct ProbePacket {
    size_t size;
    bool key;
};

inline std::vector<ProbePacket> ReadProbePackets(const std::string &path)
{
    std::vector<ProbePacket> packets;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const size_t comma = line.find(',');
        if (comma == std::string::npos)
            continue;
        packets.push_back({std::stoul(line.substr(0, comma)), line[comma + 1] == 'K'});
    }
    return packets;
}

} // namespace qelvano::testing
