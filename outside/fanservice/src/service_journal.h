// One JSON line per put and per call made on the fan-control service, in
// <root>/fanservice/journal.jsonl, oldest first:
//   {"op":"put","member":"Controls[0].Profiles[4].FanCurve[1].Speed","args":[255],"hr":0}
//   {"op":"call","member":"Controls[0].NormalizeFanCurve","args":["Controls[0].Profiles[4].FanCurve"],"hr":0}
// An object argument shows where it was reached from. Reads are not journaled. The calibration
// library stand-in writes its calls into the same journal, so their order against the service's
// writes shows.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "win32.h"

namespace fan_service {

void JournalLine(const std::string& op, const std::string& member, const nlohmann::json& arguments,
                 HRESULT hr);

}  // namespace fan_service
