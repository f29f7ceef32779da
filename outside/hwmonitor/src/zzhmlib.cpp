// zzHMLib.dll, the hardware-monitor library of the 32-bit fan library: 100-byte sensor records per
// category. Settings written through HM_SetData are kept for the life of the process.
#include <cstring>
#include <map>
#include <utility>

#include "kovo/export.h"
#include "sensor_readings.h"

namespace {

using hwmonitor::CategoryReadings;
using hwmonitor::ClampToInt32;
using hwmonitor::Reading;
using hwmonitor::SensorBoard;

struct ProbeRecord {
  uint32_t id;
  int32_t value;
  int32_t second;  // a temperature's limit, else the sensor's state
  uint8_t unused[12];
  uint32_t setting1;
  uint32_t setting2;
  uint32_t flag;
  char16_t name[hwmonitor::kNameUnits];
};
static_assert(sizeof(ProbeRecord) == 100);

struct Settings {
  uint32_t setting1;
  uint32_t setting2;
  uint32_t flag;
};

// What HM_SetData wrote, by category and position; HM_SetDefault forgets it.
std::map<std::pair<int, size_t>, Settings>& WrittenSettings() {
  static auto* written = new std::map<std::pair<int, size_t>, Settings>;
  return *written;
}

Settings SettingsOf(int category, size_t position, const Reading& reading) {
  auto found = WrittenSettings().find({category, position});
  if (found != WrittenSettings().end())
    return found->second;
  return {reading.setting1, reading.setting2, reading.flag};
}

void FillRecord(int category, size_t position, const CategoryReadings& readings,
                const Reading& reading, ProbeRecord* record) {
  std::memset(record, 0, sizeof(*record));
  record->id = reading.id;
  record->value = ClampToInt32(SensorBoard::CurrentValue(readings, reading));
  record->second = category == hwmonitor::kTemperatures ? reading.limit : reading.state;
  Settings settings = SettingsOf(category, position, reading);
  record->setting1 = settings.setting1;
  record->setting2 = settings.setting2;
  record->flag = settings.flag;
  hwmonitor::WriteNameField(reading.name, record->name);
}

int GetData(int category, void* records) {
  SensorBoard& board = SensorBoard::Instance();
  std::lock_guard lock(board.lock());
  CategoryReadings* readings = board.Find(category);
  if (readings == nullptr)
    return 0;
  if (records != nullptr) {
    auto* out = static_cast<ProbeRecord*>(records);
    for (size_t i = 0; i < readings->readings.size(); ++i)
      FillRecord(category, i, *readings, readings->readings[i], &out[i]);
    ++readings->polls;
  }
  return static_cast<int>(readings->readings.size());
}

}  // namespace

// The record count of the category; with a buffer of that many records, fills them.
KOVO_EXPORT_C int HM_GetData(int category, void* records) {
  return GetData(category, records);
}

#ifndef ZZHMLIB_WITHOUT_NOTHREAD
KOVO_EXPORT_C int HM_GetDataNoThread(int category, void* records) {
  return GetData(category, records);
}
#endif

// Takes the setting words and flag word of every record of the category; returns the count taken.
KOVO_EXPORT_C int HM_SetData(int category, const void* records) {
  SensorBoard& board = SensorBoard::Instance();
  std::lock_guard lock(board.lock());
  CategoryReadings* readings = board.Find(category);
  if (readings == nullptr || records == nullptr)
    return 0;
  const auto* in = static_cast<const ProbeRecord*>(records);
  for (size_t i = 0; i < readings->readings.size(); ++i)
    WrittenSettings()[{category, i}] = {in[i].setting1, in[i].setting2, in[i].flag};
  return static_cast<int>(readings->readings.size());
}

// Back to the settings of the description for the category (0: for every category).
KOVO_EXPORT_C int HM_SetDefault(int category) {
  SensorBoard& board = SensorBoard::Instance();
  std::lock_guard lock(board.lock());
  auto& written = WrittenSettings();
  for (auto it = written.begin(); it != written.end();)
    it = category == 0 || it->first.first == category ? written.erase(it) : std::next(it);
  return 1;
}
