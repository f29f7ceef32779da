// Trace sessions of the machine: what a trace controller does on Windows. A session enables one
// provider (by its GUID) at a level (0: every level) with keyword masks; the provider's
// registrations in every process of the machine learn of it through their enable callbacks.
#pragma once

#include <string>

#include "kovo/export.h"
#include "win32/types.h"

namespace plat {

KOVO_EXPORT bool EnableTraceSession(const GUID& provider, UCHAR level,
                                    ULONGLONG matchAnyKeyword = ~0ull,
                                    ULONGLONG matchAllKeyword = 0);
KOVO_EXPORT bool DisableTraceSession(const GUID& provider);
// <root>/trace/<GUID>.jsonl: one JSON object per event ("provider", "event", "level", "channel",
// "opcode", "task", "keyword", "pid", "fields").
KOVO_EXPORT std::string TraceFilePath(const GUID& provider);

}  // namespace plat
