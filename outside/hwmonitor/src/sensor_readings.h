// The readings that the hardware-monitor libraries answer, taken from the machine description's
// "sensors" section: one list per sensor category, in the description's order. A reading either
// stays at its value or hands out the values of its "values" list in turn, one per poll.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace hwmonitor {

// The category numbers of the libraries' entry points.
enum Category : int {
  kClocks = 1,
  kVoltages = 2,
  kTemperatures = 3,
  kFans = 4,
  kWaterFlow = 14,
};

// Names are fixed 32-unit UTF-16 fields that end in a NUL within the field.
constexpr size_t kNameUnits = 32;

struct Reading {
  uint32_t id = 0;
  std::u16string name;
  // MHz, millivolts, °C, rpm or litres per hour; never empty. Each library turns them into its
  // own integer units.
  std::vector<double> values;
  int32_t limit = 0;  // a temperature's limit
  int32_t state = 0;  // a fan's or flow sensor's state
  uint32_t flag = 0;
  uint32_t setting1 = 0;
  uint32_t setting2 = 0;
  uint32_t warningLevel = 0;
  int32_t highLimit = 0;
  int32_t lowLimit = 0;
  int32_t threshold = 0;
  int32_t thresholdHigh = 0;
  uint32_t monitoring = 1;
  uint32_t hidden = 0;
};

struct CategoryReadings {
  std::vector<Reading> readings;
  uint64_t polls = 0;  // buffers filled so far; picks the value of each reading
};

// The readings of one process, read from the machine description on first use and kept for the
// life of the process, as a library keeps what it found when it was loaded.
class SensorBoard {
 public:
  // Parses a "sensors" section; members that are missing or of the wrong kind are skipped.
  explicit SensorBoard(const nlohmann::json& sensors);

  // The board of the process's machine. Never destroyed: a polling thread of the caller may still
  // read it while the process runs its exit handlers.
  static SensorBoard& Instance();

  std::mutex& lock() { return lock_; }
  // Null for a category the board does not have.
  CategoryReadings* Find(int category);

  // The value of `reading` for the category's current poll.
  static double CurrentValue(const CategoryReadings& category, const Reading& reading);

 private:
  std::mutex lock_;
  CategoryReadings clocks_, voltages_, temperatures_, fans_, waterFlow_;
};

// Rounds to the nearest integer and clamps to the 32-bit range; NaN gives 0.
int32_t ClampToInt32(double value);
uint32_t ClampToUInt32(double value);

// Copies `name` into a fixed UTF-16 field of kNameUnits units, NUL-terminated and zero-filled.
void WriteNameField(const std::u16string& name, char16_t* field);

}  // namespace hwmonitor
