/*
 * Turns the "sensors" JSON of the machine description into lists of readings per category, scaled
 * to common units. SensorBoard::Instance builds one board per machine root, and the constructor
 * parses each category from its own section. Callers hold the board's lock, get a category through
 * Find, take values with CurrentValue and raise `polls` once a buffer is filled. CurrentValue
 * relies on the parser leaving at least one value in each reading. The clamp functions bring
 * doubles into integer fields without an out-of-range cast.
 */
#include "sensor_readings.h"

#include <cmath>
#include <limits>
#include <map>

#include "plat/machine.h"
#include "plat/text.h"

namespace hwmonitor {
namespace {

double NumberOr(const nlohmann::json& entry, const char* key, double fallback) {
  auto found = entry.find(key);
  if (found == entry.end() || !found->is_number())
    return fallback;
  double value = found->get<double>();
  return std::isfinite(value) ? value : fallback;
}

// The section of a category, its main field and the factor that turns it into the unit of the
// readings.
struct CategoryShape {
  const char* section;
  const char* valueKey;
  double scale;
};

std::u16string NameOf(const nlohmann::json& entry) {
  auto found = entry.find("name");
  if (found == entry.end() || !found->is_string())
    return u"";
  return plat::ToUtf16(plat::FromUtf8(found->get<std::string>()));
}

// `position` counts the readings accepted so far, so a skipped entry uses up no number: in [5,
// {"name": "A"}] the object gets the default id 1.
Reading ParseReading(const nlohmann::json& entry, const CategoryShape& shape, size_t position) {
  Reading reading;
  reading.id = ClampToUInt32(NumberOr(entry, "id", static_cast<double>(position + 1)));
  reading.name = NameOf(entry);
  auto list = entry.find("values");
  if (list != entry.end() && list->is_array()) {
    for (const auto& value : *list)
      if (value.is_number() && std::isfinite(value.get<double>()))
        reading.values.push_back(value.get<double>() * shape.scale);
  }
  // Covers a missing "values" list as well as one without a usable number. The value pushed here
  // keeps the list non-empty, which CurrentValue needs for its modulo; volts 1.248 with scale 1000
  // is stored as 1248.
  if (reading.values.empty())
    reading.values.push_back(NumberOr(entry, shape.valueKey, 0) * shape.scale);
  reading.limit = ClampToInt32(NumberOr(entry, "limit", 0));
  reading.state = ClampToInt32(NumberOr(entry, "state", 0));
  reading.flag = ClampToUInt32(NumberOr(entry, "flag", 0));
  reading.setting1 = ClampToUInt32(NumberOr(entry, "setting1", 0));
  reading.setting2 = ClampToUInt32(NumberOr(entry, "setting2", 0));
  reading.warningLevel = ClampToUInt32(NumberOr(entry, "warningLevel", 0));
  // Must follow the assignment of `limit`, which is the default here: a limit of 95 without a
  // "highLimit" gives 95 for both.
  reading.highLimit = ClampToInt32(NumberOr(entry, "highLimit", reading.limit));
  reading.lowLimit = ClampToInt32(NumberOr(entry, "lowLimit", 0));
  reading.threshold = ClampToInt32(NumberOr(entry, "threshold", 0));
  reading.thresholdHigh = ClampToInt32(NumberOr(entry, "thresholdHigh", 0));
  reading.monitoring = ClampToUInt32(NumberOr(entry, "monitoring", 1));
  reading.hidden = ClampToUInt32(NumberOr(entry, "hidden", 0));
  return reading;
}

CategoryReadings ParseCategory(const nlohmann::json& sensors, const CategoryShape& shape) {
  CategoryReadings category;
  if (!sensors.is_object())
    return category;
  auto list = sensors.find(shape.section);
  if (list == sensors.end() || !list->is_array())
    return category;
  for (const auto& entry : *list)
    if (entry.is_object())
      category.readings.push_back(ParseReading(entry, shape, category.readings.size()));
  return category;
}

}  // namespace

SensorBoard::SensorBoard(const nlohmann::json& sensors)
    : clocks_(ParseCategory(sensors, {"clocks", "mhz", 1})),
      voltages_(ParseCategory(sensors, {"voltages", "volts", 1000})),
      temperatures_(ParseCategory(sensors, {"temperatures", "value", 1})),
      fans_(ParseCategory(sensors, {"fans", "rpm", 1})),
      waterFlow_(ParseCategory(sensors, {"waterFlow", "flow", 1})) {}

SensorBoard& SensorBoard::Instance() {
  // One board per machine root, so that a process that moves to another machine (a test does)
  // sees that machine's sensors; boards are kept, as a caller's thread may still be reading one.
  static auto* guard = new std::mutex;
  static auto* boards = new std::map<std::string, SensorBoard*>;
  std::string root;
  plat::FindMachineRoot(&root);
  std::lock_guard lock(*guard);
  // A new root gets a null entry here, and the assignment below fills the map through this
  // reference. If building the board throws, the entry stays null and the next call tries again.
  SensorBoard*& board = (*boards)[root];
  if (board == nullptr) {
    nlohmann::json description = plat::MachineDescription();
    auto sensors = description.find("sensors");
    board = new SensorBoard(sensors == description.end() ? nlohmann::json() : *sensors);
  }
  return *board;
}

CategoryReadings* SensorBoard::Find(int category) {
  switch (category) {
    case kClocks:
      return &clocks_;
    case kVoltages:
      return &voltages_;
    case kTemperatures:
      return &temperatures_;
    case kFans:
      return &fans_;
    case kWaterFlow:
      return &waterFlow_;
    default:
      return nullptr;
  }
}

double SensorBoard::CurrentValue(const CategoryReadings& category, const Reading& reading) {
  // Polls 0, 1 and 2 over the values 45.3 and 47 give 45.3, 47 and 45.3. The count is not advanced
  // here, so the readings of one buffer share a poll while lists of different lengths wrap
  // independently.
  return reading.values[category.polls % reading.values.size()];
}

int32_t ClampToInt32(double value) {
  // NaN would fail both range tests below and reach the cast, whose result is then undefined.
  if (std::isnan(value))
    return 0;
  value = std::round(value);
  if (value <= static_cast<double>(std::numeric_limits<int32_t>::min()))
    return std::numeric_limits<int32_t>::min();
  if (value >= static_cast<double>(std::numeric_limits<int32_t>::max()))
    return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(value);
}

uint32_t ClampToUInt32(double value) {
  if (std::isnan(value))
    return 0;
  value = std::round(value);
  if (value <= 0)
    return 0;
  if (value >= static_cast<double>(std::numeric_limits<uint32_t>::max()))
    return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(value);
}

void WriteNameField(const std::u16string& name, char16_t* field) {
  // One unit is kept for the NUL, so at most 31 are copied. A 40-unit name with a high surrogate
  // at index 30 is cut to 31 units, then to 30.
  size_t length = std::min(name.size(), kNameUnits - 1);
  // Never end the field on the first half of a surrogate pair.
  if (length > 0 && length < name.size() && name[length - 1] >= 0xD800 && name[length - 1] < 0xDC00)
    --length;
  for (size_t i = 0; i < kNameUnits; ++i)
    field[i] = i < length ? name[i] : u'\0';
}

}  // namespace hwmonitor
