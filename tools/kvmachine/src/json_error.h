// A JSON syntax error as a person reads it: where it is and what is wrong, without the JSON
// library's own error codes.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace kvmachine {

// "line 3, column 5: syntax error while parsing object - unexpected end of input; ..."
inline std::string JsonErrorText(const nlohmann::json::parse_error& error) {
  std::string text = error.what();
  if (size_t tag = text.find("] "); text.rfind("[json.exception", 0) == 0 && tag != text.npos)
    text.erase(0, tag + 2);
  for (const char* lead : {"parse error at ", "parse error: "})
    if (text.rfind(lead, 0) == 0)
      text.erase(0, std::char_traits<char>::length(lead));
  return text;
}

}  // namespace kvmachine
