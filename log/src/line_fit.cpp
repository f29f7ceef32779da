#include "line_fit.h"

#include <algorithm>

#include "kvlog/bounded_text.h"

namespace kvlog::detail {

std::string FitLine(std::string_view head, std::string_view body, std::string_view tail,
                    size_t limit) {
  std::string line;
  const size_t fixed = head.size() + tail.size();
  if (fixed > limit)
    return line;
  line.reserve(std::min(limit, fixed + body.size()));
  line.append(head);
  line.append(body.substr(0, Utf8PrefixLength(body, limit - fixed)));
  line.append(tail);
  return line;
}

}  // namespace kvlog::detail
