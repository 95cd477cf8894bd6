// Times as the tools write and read them: h:mm:ss.mmm, and SECONDS[.FRACTION],
// MM:SS[.FRACTION] or HH:MM:SS[.FRACTION] on the command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qelvano::tools {

// "1:02:03.456" (hours without padding, always shown); negative times with a '-'.
std::string ClockText(int64_t ms);

// Milliseconds of a TIME argument (fractions below a millisecond are dropped); nothing
// when it is not one.
std::optional<int64_t> ParseClock(std::string_view text);

} // namespace qelvano::tools
