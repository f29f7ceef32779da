// The upload client's only log: self-describing trace events of the provider "KovoBGTeleLnkV2",
// written while a trace session listens, dropped otherwise. Level 5 is verbose, level 1 critical.
// Outside data always goes in as an argument of "%s", never as the format.
#pragma once

#include <string>

#include "win32.h"

namespace telemetrylink {

void traceVerbose(std::string format, ...);
void traceCritical(std::string format, ...);
void traceVerboseW(std::wstring format, ...);
void traceCriticalW(std::wstring format, ...);

// Registers the provider; the first log call does it, once.
void registerTraceProvider();
void WINAPI traceProviderCallback(const GUID* sourceId, ULONG isEnabled, UCHAR level,
                                  ULONGLONG matchAnyKeyword, ULONGLONG matchAllKeyword,
                                  PEVENT_FILTER_DESCRIPTOR filterData, PVOID callbackContext);
void writeTraceEvent(UCHAR level, const std::u16string& text);

// True while a session would receive an event of this level: callers skip building long texts.
bool traceWanted(UCHAR level);

constexpr UCHAR kTraceCritical = 1;
constexpr UCHAR kTraceVerbose = 5;

}  // namespace telemetrylink
