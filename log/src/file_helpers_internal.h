// Pieces of the helpers that the writers and the set-up share but the deliverables do not call.
#pragma once

#include <string>
#include <string_view>

#include "win32.h"

namespace kvlog::detail {

// Sizes above this are refused rather than read into memory: no file of the logger is anywhere
// near it, and a planted huge file must not exhaust the host process.
inline constexpr int64_t kLargestBufferedFile = 64 * 1024 * 1024;

// Copies `text` into a path buffer of MAX_PATH characters; false (and an empty buffer) when it
// does not fit, so that a cut path never names another file.
bool StorePath(wchar_t (&out)[MAX_PATH], std::wstring_view text);

// "<Windows folder>\<exe base name>.log", opened for appending; INVALID_HANDLE_VALUE on failure.
HANDLE OpenFallbackLog();

}  // namespace kvlog::detail
