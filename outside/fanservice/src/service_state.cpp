/*
 * Builds the fan state from the machine description and passes reads and changes of the stored
 * copy through one StateFile. FromDescription fills missing or mistyped settings with defaults by
 * way of Member and ControlFrom. Whichever of Read and Update runs first creates the state. A
 * change is a callback that runs inside the file's update and either answers whether it changed
 * something or throws Rollback.
 */
#include "service_state.h"

#include <algorithm>

#include "plat/machine.h"
#include "statefile/state_file.h"

namespace fan_service {
namespace {

using nlohmann::json;

// A value of the wrong type counts as missing: for a "stepUpTime" of "fast", get throws and the
// caller's fallback is used.
template <typename T>
T Member(const json& object, const char* name, T fallback) {
  if (!object.is_object() || !object.contains(name))
    return fallback;
  try {
    return object.at(name).get<T>();
  } catch (const json::exception&) {
    return fallback;
  }
}

json CurveFrom(const json& points) {
  json curve = json::array();
  if (!points.is_array())
    return curve;
  // An entry that is not an object still becomes a point, with temperature 0 and speed 0, so the
  // number of points is kept.
  for (const json& point : points)
    curve.push_back({{"temperature", Member<int>(point, "temperature", 0)},
                     {"speed", Member<int>(point, "speed", 0)}});
  return curve;
}

json NumbersFrom(const json& list) {
  json numbers = json::array();
  if (list.is_array()) {
    // A non-integer entry becomes 0 instead of being dropped, so the entries after it keep their
    // index.
    for (const json& n : list)
      numbers.push_back(n.is_number_integer() ? n.get<int64_t>() : 0);
  }
  return numbers;
}

json ControlFrom(const json& fan) {
  json curve = CurveFrom(fan.value("curve", json::array()));
  json extra = CurveFrom(fan.value("extraCurve", json::array()));
  // Profile 4 is the one its clients use, so every control has at least five.
  int profileCount = std::max(5, Member<int>(fan, "profileCount", 6));
  json profiles = json::array();
  // Each profile gets its own copy of both curves. A profileCount of 2 still gives profiles 0 to
  // 4, and appliedIndex below is then 4, the last one.
  for (int p = 0; p < profileCount; ++p)
    profiles.push_back({{"curve", curve}, {"extraCurve", extra}});
  json weights = NumbersFrom(fan.value("thermalWeights", json::array()));
  json sources = NumbersFrom(fan.value("multiFanSource", json::array()));
  return {
      {"name", Member<std::string>(fan, "name", "")},
      {"stepUpTime", Member<uint32_t>(fan, "stepUpTime", 2)},
      {"stepDownTime", Member<uint32_t>(fan, "stepDownTime", 3)},
      {"stepUnitSupported", Member<bool>(fan, "stepUnitSupported", true)},
      {"stepUnit", Member<uint32_t>(fan, "stepUnit", 0x3A)},
      {"t1DelayTime", Member<uint32_t>(fan, "t1DelayTime", 0)},
      {"ecFanStop", Member<bool>(fan, "ecFanStop", false)},
      {"ecMode", Member<int>(fan, "ecMode", 0)},
      {"fanSourceIndex", Member<uint32_t>(fan, "fanSourceIndex", 0)},
      {"tempTolerance", Member<uint32_t>(fan, "tempTolerance", 2)},
      {"isRpmMode", Member<bool>(fan, "rpmMode", false)},
      {"rpmTolerance", Member<int>(fan, "rpmTolerance", 0)},
      {"dutyCycle", Member<uint32_t>(fan, "dutyCycle", 0)},
      {"isSencitiveSupported", Member<int>(fan, "isSencitiveSupported", 1)},
      {"stepUpTimeButNotSave", 0},
      {"stepDownTimeButNotSave", 0},
      {"stepUnitButNotSave", 0},
      {"rpmModeButNotSave", false},
      {"manualMode", 0},
      {"rpmTargetDuty", -1},
      {"thermalWeights", weights},
      {"savedThermalWeights", weights},
      {"multiFanSource", sources},
      {"savedMultiFanSource", sources},
      {"profiles", profiles},
      {"activeCurve", {{"curve", curve}, {"extraCurve", extra}}},
      {"appliedIndex", profileCount - 1},
  };
}

const statefile::StateFile& File() {
  static const statefile::StateFile file("fanservice", "fan service");
  return file;
}

}  // namespace

std::string ServiceState::Folder() {
  return File().Folder();
}

json ServiceState::FromDescription(const json& description) {
  json service = description.value("fanService", json::object());
  json state = {
      {"constraintType", Member<int>(service, "constraintType", 0)},
      {"rpmSmoothFreq", Member<int>(service, "rpmSmoothFreq", 3)},
      {"isSupportFanStop", Member<bool>(service, "isSupportFanStop", true)},
      {"controls", json::array()},
  };
  json fans = description.value("fans", json::array());
  if (fans.is_array()) {
    for (const json& fan : fans)
      state["controls"].push_back(ControlFrom(fan));
  }
  return state;
}

std::shared_ptr<const json> ServiceState::Read() {
  if (std::shared_ptr<const json> state = File().Read(); state && state->is_object())
    return state;
  // First use: the state comes from the description and is written once under the write lock.
  auto state = std::make_shared<json>();
  // If another process has made the state since the read above, current is that state and false
  // writes nothing. Otherwise Update has just built it and writes it despite the false.
  Update([&](json& current) {
    *state = current;
    return false;
  });
  return state;
}

void ServiceState::Update(const std::function<bool(json&)>& change) {
  try {
    File().Update([&](json& state) {
      const bool fresh = !state.is_object();
      if (fresh)
        state = FromDescription(plat::MachineDescription());
      try {
        // change has to stand first: with fresh on the left, || would skip it on first use.
        return change(state) || fresh;
      } catch (const Rollback&) {
        // With an existing state the exception leaves through File().Update and ends in the outer
        // catch, so the caller sees none. A fresh state has no earlier one to keep, so it is
        // rebuilt without the half-made change and written.
        if (!fresh)
          throw;
        state = FromDescription(plat::MachineDescription());
        return true;
      }
    });
  } catch (const Rollback&) {
  }
}

}  // namespace fan_service
