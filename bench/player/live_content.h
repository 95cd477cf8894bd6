// The benchmarks' live channel: ten seconds of D1 (720 x 576) MPEG-4 at 4 Mbit/s with
// mono MPEG audio, encoded by ffmpeg and wrapped by qelvano-mux on first use, and kept in
// the temporary directory between runs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qelvano::bench {

// The recording's path; empty when it could not be made (the reason on stderr).
std::string D1Recording();

} // namespace qelvano::bench
