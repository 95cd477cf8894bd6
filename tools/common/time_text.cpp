/*
 * Converts between milliseconds and clock text. Parsing walks the colon-separated fields from left
 * to right in a single loop and gives up at the first character or range that does not fit.
 */
#include "tools/common/time_text.h"

#include <cinttypes>
#include <cstdio>

namespace qelvano::tools {

std::string ClockText(int64_t ms)
{
    // Adding one before negating keeps the smallest int64_t from overflowing; -5 becomes 4, then
    // 5.
    const uint64_t m = ms < 0 ? uint64_t(-(ms + 1)) + 1 : uint64_t(ms);
    char text[48];
    std::snprintf(text, sizeof text, "%s%" PRIu64 ":%02u:%02u.%03u", ms < 0 ? "-" : "",
                  m / 3600000, unsigned(m / 60000 % 60), unsigned(m / 1000 % 60),
                  unsigned(m % 1000));
    return text;
}

std::optional<int64_t> ParseClock(std::string_view text)
{
    int64_t total = 0;
    int fields = 0;
    size_t pos = 0;
    for (;;) {
        const size_t end = text.find(':', pos);
        const bool last = end == std::string_view::npos;
        const std::string_view field = text.substr(pos, last ? std::string_view::npos : end - pos);
        if (field.empty() || ++fields > 3)
            return std::nullopt;
        int64_t whole = 0, fraction = 0, scale = 1000;
        size_t i = 0;
        for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i) {
            whole = whole * 10 + (field[i] - '0');
            // The cap keeps both this product and the later total in milliseconds far inside
            // int64_t.
            if (whole > 100000000)
                return std::nullopt;
        }
        if (i == 0)
            return std::nullopt;
        if (i < field.size()) {
            if (!last || field[i] != '.' || i + 1 == field.size())
                return std::nullopt;
            for (++i; i < field.size(); ++i) {
                if (field[i] < '0' || field[i] > '9')
                    return std::nullopt;
                // For .2345 this adds 200, 30 and 4; later digits are checked but add nothing.
                if (scale > 1) {
                    scale /= 10;
                    fraction += (field[i] - '0') * scale;
                }
            }
        }
        // Minutes and seconds after a colon stay below 60.
        if (fields > 1 && whole >= 60)
            return std::nullopt;
        // 1:02:03 gives 1, then 62, then 3723 seconds.
        total = total * 60 + whole;
        if (last)
            return total * 1000 + fraction;
        pos = end + 1;
    }
}

} // namespace qelvano::tools
