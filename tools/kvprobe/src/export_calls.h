// The export shapes that kvprobe knows: each call prepares the caller's buffers, calls the export
// and prints the result and the texts, one "name=value" line each.
#pragma once

#include <cstddef>
#include <string>

#include "win32.h"

namespace kvprobe {

struct CallOptions {
  // Bytes of the main text buffer (UTF-16 bytes for a wide text); 0 takes the callers' size.
  size_t size = 0;
  // The byte the main text buffer is filled with before the call.
  unsigned char fill = 0;
};

// Whether `name` is an export of kvprobe's table: only those are called, each through its own
// shape, since calling an export through a shape it does not have runs it with garbage.
bool IsKnownExport(const std::string& name);
// The table's export names, for the usage text.
std::string KnownExports();

// Calls `function`, the known export `name`, and prints to standard output.
void CallExport(const std::string& name, FARPROC function, const CallOptions& options);

}  // namespace kvprobe
