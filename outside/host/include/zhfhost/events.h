// What the host's machine does to the windows of the host process: power broadcasts, display
// changes, and input played from a recorded trace into the windows registered for raw input.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plat/user_input.h"
#include "zhfhost/host.h"

namespace zhfhost {

// "suspend" (PBT_APMSUSPEND), "resume" (PBT_APMRESUMEAUTOMATIC), "resume-suspend"
// (PBT_APMRESUMESUSPEND), "power-status" (PBT_APMPOWERSTATUSCHANGE), or a number.
bool ParsePowerBroadcast(const std::wstring& text, uint32_t* event);
// WM_POWERBROADCAST sent to every top-level window of the process, in the order they were made,
// each answered before the next; returns when all have answered.
void BroadcastPower(Host& host, uint32_t event);
// "landscape" (0), "portrait" (1), "landscape-flipped" (2), "portrait-flipped" (3), or 0-3.
bool ParseOrientation(const std::wstring& text, uint32_t* orientation);
// Turns the machine's display and sends WM_DISPLAYCHANGE to every top-level window.
bool BroadcastDisplayChange(Host& host, uint32_t orientation);

// One record of an input trace (machines/README.md describes the file).
struct TraceRecord {
  uint64_t time = 0;  // milliseconds after the start of the replay
  enum class Kind { Input, InputPane, Display } kind = Kind::Input;
  std::vector<uint8_t> input;  // a whole RAWINPUT record
  std::wstring what;           // for the printed line
  RECT pane{0, 0, 0, 0};
  uint32_t orientation = 0;
};

struct InputTrace {
  std::vector<plat::RawInputDevice> devices;
  std::vector<TraceRecord> records;  // in time order
};

// False with the record and the reason when the file is not a valid trace.
bool LoadInputTrace(const std::wstring& file, InputTrace* trace, std::wstring* error);
bool ParseInputTrace(const std::string& text, InputTrace* trace, std::wstring* error);
// Plays the records in order: the machine clock is moved to each record's time, the record is
// delivered, and the next waits until the receiving window has handled it.
bool ReplayInputTrace(Host& host, const InputTrace& trace, std::wstring* error);

}  // namespace zhfhost
