// Test content made by make_content.sh into the build tree (tests run from its top).
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace qelvano::audio::test {

inline std::string ContentPath(const std::string &name) { return "content/audio/" + name; }

inline std::vector<uint8_t> ReadContent(const std::string &name)
{
    std::ifstream in(ContentPath(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace qelvano::audio::test
