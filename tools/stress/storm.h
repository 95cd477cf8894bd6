// A storm: many ports play recordings while host threads call every export in random
// order on random ports, and the ports' decode callbacks call exports of their own port
// and of other ports.
// Each call is timed by the watchdog; at the end every port is closed and the library
// must hold no thread it started for them.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qelvano::stress {

struct StormOptions {
    std::vector<std::string> files; // recordings the ports play (at least one)
    std::string scratch = ".";      // where captures and ASF recordings go
    int32_t ports = 64;             // ports that play, 0 to ports - 1
    int32_t otherPorts = 16;        // further ports that host threads open and close
    int32_t streamPorts = 0;        // of the playing ports, how many are streams
    int threads = 16;               // host threads
    std::chrono::milliseconds length{3000};
    std::chrono::milliseconds bound{10000}; // the watchdog's bound on one call
    uint32_t seed = 1;
    // Per mille of pictures whose callback pauses and resumes, stops or closes its port.
    int callbackPause = 20;
    int callbackStop = 2;
    int callbackClose = 1;
    // Per mille of pictures whose callback calls an export of another playing port: a
    // capture, a pause, a seek, a redraw, the picture size, now and then a Stop or close.
    int callbackOther = 20;
};

struct StormReport {
    uint64_t calls = 0;          // exports called by host threads and callbacks
    uint64_t pictures = 0;       // decode callbacks with a picture
    uint64_t sounds = 0;         // decode callbacks with sound
    uint64_t bytesPushed = 0;    // stream bytes taken by InputData
    std::map<std::string, uint64_t> byCall; // host calls by export
    std::map<std::string, uint64_t> succeeded;
    int64_t longestMs = 0;
    std::string longestCall;
    std::map<std::string, int64_t> longestUs; // the longest call of each export
    int64_t openMs = 0, stormMs = 0, closeMs = 0; // opening the ports, the storm, closing
    int32_t portsLeftOpen = 0; // ports a close still found open after the storm
};

// Runs a storm with virtual windows, display and sound, between a QELVANO_Initial and
// a QELVANO_Free of its own. A call that exceeds the bound aborts the process.
StormReport RunStorm(const StormOptions &options);

} // namespace qelvano::stress
