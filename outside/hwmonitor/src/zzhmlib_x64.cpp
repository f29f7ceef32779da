// zzHMLib_x64.dll, the hardware-monitor library of the 64-bit motherboard plug-in: one entry
// point, HM_GetData2, with 136-byte records per category. Temperatures are in tenths of a degree.
#include <cstring>

#include "kovo/export.h"
#include "sensor_readings.h"

namespace {

using hwmonitor::CategoryReadings;
using hwmonitor::ClampToInt32;
using hwmonitor::Reading;
using hwmonitor::SensorBoard;

struct DataRecord {
  uint32_t id;
  uint32_t current;
  uint32_t warningLevel;
  int32_t highLimit;
  int32_t lowLimit;
  uint8_t unused1[4];
  int32_t threshold;
  int32_t thresholdHigh;
  uint32_t monitoring;
  char16_t name[hwmonitor::kNameUnits];
  uint32_t hidden;
  uint8_t unused2[32];
};
static_assert(sizeof(DataRecord) == 136);

// The reading as the record's unsigned field carries it: a negative reading keeps its 32 bits.
uint32_t CurrentOf(int category, const CategoryReadings& readings, const Reading& reading) {
  double value = SensorBoard::CurrentValue(readings, reading);
  if (category == hwmonitor::kTemperatures)
    value *= 10;
  return static_cast<uint32_t>(ClampToInt32(value));
}

void FillRecord(int category, const CategoryReadings& readings, const Reading& reading,
                DataRecord* record) {
  std::memset(record, 0, sizeof(*record));
  record->id = reading.id;
  record->current = CurrentOf(category, readings, reading);
  record->warningLevel = reading.warningLevel;
  record->highLimit = reading.highLimit;
  record->lowLimit = reading.lowLimit;
  record->threshold = reading.threshold;
  record->thresholdHigh = reading.thresholdHigh;
  record->monitoring = reading.monitoring;
  hwmonitor::WriteNameField(reading.name, record->name);
  record->hidden = reading.hidden;
}

}  // namespace

// The record count of the category; with a buffer of that many records, fills them.
KOVO_EXPORT_C int HM_GetData2(int category, void* records) {
  SensorBoard& board = SensorBoard::Instance();
  std::lock_guard lock(board.lock());
  CategoryReadings* readings = board.Find(category);
  if (readings == nullptr)
    return 0;
  if (records != nullptr) {
    auto* out = static_cast<DataRecord*>(records);
    for (const Reading& reading : readings->readings)
      FillRecord(category, *readings, reading, out++);
    ++readings->polls;
  }
  return static_cast<int>(readings->readings.size());
}
