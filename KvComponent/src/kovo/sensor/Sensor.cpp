/*
 * Answers temperature and fan queries by index from records that the hardware monitor owns.
 * SensorRecordList gathers pointers to them once the library is loaded, and the two list classes
 * read single fields through it, with a neutral answer for a bad index. GetInstance ties one list
 * of each sort to the shared monitor.
 */
#include "Sensor.h"

#include <cassert>

#include "SensorAnsiText.h"

namespace mirel {

// The result of the load is not needed here: TakeRecords asks the monitor itself, and after a
// failure the list stays empty until a Refresh succeeds in loading.
SensorRecordList::SensorRecordList(HardwareMonitor& monitor, int category)
    : monitor_(monitor), category_(category) {
  monitor_.LoadHardwareMonitor();
  TakeRecords();
}

// Both vectors grow together, so one index names a record and its saved settings. A loaded library
// without a package for this category still counts as taken, and the list then stays at zero
// entries.
void SensorRecordList::TakeRecords() {
  records_.clear();
  saved_.clear();
  tookRecords_ = monitor_.IsLoaded();
  SensorPackage* package = monitor_.Package(category_);
  if (package == nullptr || !tookRecords_)
    return;
  for (uint32_t i = 0; i < package->count; ++i) {
    records_.push_back(&package->records[i]);
    saved_.push_back(&package->saved[i]);
  }
}

ProbeDataW* SensorRecordList::Record(int index) const {
  assert(index >= 0 && index < Count() && "index < Count()");
  // The check is repeated because assert vanishes in builds with NDEBUG.
  return index >= 0 && index < Count() ? records_[static_cast<size_t>(index)] : nullptr;
}

AppSensorData* SensorRecordList::Saved(int index) const {
  assert(index >= 0 && index < Count() && "index < Count()");
  return index >= 0 && index < Count() ? saved_[static_cast<size_t>(index)] : nullptr;
}

// Returns true on every path, also when the library cannot be loaded, so the result does not tell
// whether values are new.
bool SensorRecordList::Refresh() {
  if (!tookRecords_) {
    bool wasLoaded = monitor_.IsLoaded();
    if (!monitor_.LoadHardwareMonitor())
      return true;
    TakeRecords();
    // If another user of the shared monitor had already loaded the library, no sample was taken
    // here and the refresh below is still needed.
    if (!wasLoaded)
      return true;  // the load took the first sample
  }
  monitor_.RefreshSensors();
  return true;
}

// Changes the saved settings and writes them out at once, while GetFlag reads the record. An index
// out of range gives -1 and writes nothing.
int SensorRecordList::SetFlag(int index, uint8_t value) {
  AppSensorData* saved = Saved(index);
  if (saved == nullptr)
    return -1;
  saved->flags = value;
  monitor_.WriteSettings();
  return 0;
}

namespace {

std::string NameOf(const ProbeDataW* record) {
  return record == nullptr ? std::string() : qv::ToAnsiString(record->Name());
}

}  // namespace

TempSensorImpNew::TempSensorImpNew(HardwareMonitor& monitor)
    : list_(monitor, kTemperatureCategory) {}

int32_t TempSensorImpNew::GetValue(int index) {
  const ProbeDataW* record = list_.Record(index);
  return record == nullptr ? 0 : record->value;
}

// Unlike the fan list, this gives the second value whatever the flags say.
int32_t TempSensorImpNew::GetLimit(int index) {
  const ProbeDataW* record = list_.Record(index);
  return record == nullptr ? 0 : record->second;
}

std::string TempSensorImpNew::GetName(int index) {
  return NameOf(list_.Record(index));
}

uint32_t TempSensorImpNew::GetId(int index) {
  const ProbeDataW* record = list_.Record(index);
  return record == nullptr ? 0 : record->id;
}

uint32_t TempSensorImpNew::GetFlag(int index) {
  const ProbeDataW* record = list_.Record(index);
  return record == nullptr ? 0 : record->flags;
}

FanSensorImpNew::FanSensorImpNew(HardwareMonitor& monitor) : list_(monitor, kFanCategory) {}

int32_t FanSensorImpNew::GetValue(int index) {
  const ProbeDataW* record = list_.Record(index);
  return record == nullptr ? 0 : record->value;
}

int32_t FanSensorImpNew::GetLimit(int index) {
  const ProbeDataW* record = list_.Record(index);
  // With a second value of 600 and flags 0 the answer is 0. The null test must come first.
  return record == nullptr || record->flags == 0 ? 0 : record->second;
}

uint32_t FanSensorImpNew::GetFlag(int index) {
  const ProbeDataW* record = list_.Record(index);
  return record == nullptr ? 0 : record->flags;
}

std::string FanSensorImpNew::GetName(int index) {
  return NameOf(list_.Record(index));
}

uint32_t FanSensorImpNew::GetId(int index) {
  const ProbeDataW* record = list_.Record(index);
  return record == nullptr ? 0 : record->id;
}

// The lists live until the module that holds them is unloaded or the process ends; they go before
// the client they point into, which was made before them.
TempSensor& TempSensor::GetInstance() {
  // The order matters: the monitor is made first, then the list that refers to it, then the front
  // object that keeps the list's address. Statics are destroyed in reverse.
  static TempSensorImpNew imp(HardwareMonitor::Instance());
  static TempSensor sensor(&imp);
  return sensor;
}

FanSensor& FanSensor::GetInstance() {
  static FanSensorImpNew imp(HardwareMonitor::Instance());
  static FanSensor sensor(&imp);
  return sensor;
}

}  // namespace mirel
