// SmartTuneLib's log lines: the stamped writer of the library's logger record, which the library
// sets up while it loads. Every line is "[<tag>] [<function>] " followed by the message.
#pragma once

namespace smarttune {

inline constexpr const char kTag[] = "SmartTuneLib";
inline constexpr const char kDriverTag[] = "SmartTuneLib-loHelp";

// `format` is the message after the two bracketed fields; `tag` and `function` are fixed texts.
void TuneLog(const char* tag, const char* function, const char* format, ...);

inline const char* TrueFalse(bool value) {
  return value ? "true" : "false";
}

}  // namespace smarttune
