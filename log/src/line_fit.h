// Building lines in the fixed buffers of the logger without ever passing their end: text that
// does not fit is cut, at a character boundary, so that what remains is still valid UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kvlog::detail {

// head + body + tail in at most `limit` bytes; `body` is cut when the whole does not fit.
std::string FitLine(std::string_view head, std::string_view body, std::string_view tail,
                    size_t limit);

}  // namespace kvlog::detail
