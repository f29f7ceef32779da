// The temperature and fan lists of the hardware monitor, as the fan engine reads them. Each list
// points into the callers' records of its category (temperatures 3, fans 4) of the hardware
// monitor client, so a Refresh changes what every list shows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "SensorHardwareMonitor.h"

namespace mirel {

// What the optional slots of a list answer when the list does not implement them: -1.
inline constexpr uint32_t kNoValue = 0xFFFFFFFFu;

// The slots of the temperature list, in their order. Slots without a body here return -1.
class TempSensorImp {
 public:
  virtual int Count() = 0;
  virtual int32_t GetValue(int index) = 0;
  virtual int32_t GetLimit(int /*index*/) { return -1; }
  virtual std::string GetName(int index) = 0;
  virtual uint32_t GetId(int /*index*/) { return kNoValue; }
  virtual uint32_t GetFlag(int /*index*/) { return kNoValue; }
  virtual int SetFlag(int /*index*/, uint8_t /*value*/) { return -1; }
  virtual bool Refresh() = 0;

 protected:
  ~TempSensorImp() = default;
};

// The slots of the fan list, in their order. Slots without a body here return -1.
class FanSensorImp {
 public:
  virtual int Count() = 0;
  virtual int32_t GetValue(int index) = 0;
  virtual int32_t GetLimit(int /*index*/) { return -1; }
  virtual uint32_t GetFlag(int /*index*/) { return kNoValue; }
  virtual int SetFlag(int /*index*/, uint8_t /*value*/) { return -1; }
  virtual std::string GetName(int index) = 0;
  virtual uint32_t GetId(int /*index*/) { return kNoValue; }
  virtual bool Refresh() = 0;

 protected:
  ~FanSensorImp() = default;
};

// What both lists share: the monitor, the category and pointers to its records and saved
// settings. A list made while the library was missing picks the records up on the Refresh that
// loads it.
class SensorRecordList {
 public:
  SensorRecordList(HardwareMonitor& monitor, int category);

  int Count() const { return static_cast<int>(records_.size()); }
  // Null (and an assertion) for an index out of range.
  ProbeDataW* Record(int index) const;
  AppSensorData* Saved(int index) const;
  // Loads the library when it is not loaded yet, then refreshes it.
  bool Refresh();
  int SetFlag(int index, uint8_t value);

 private:
  void TakeRecords();

  HardwareMonitor& monitor_;
  int category_;
  bool tookRecords_ = false;  // the records of a loaded library
  std::vector<ProbeDataW*> records_;
  std::vector<AppSensorData*> saved_;
};

class TempSensorImpNew final : public TempSensorImp {
 public:
  explicit TempSensorImpNew(HardwareMonitor& monitor);

  int Count() override { return list_.Count(); }
  int32_t GetValue(int index) override;
  int32_t GetLimit(int index) override;
  std::string GetName(int index) override;
  uint32_t GetId(int index) override;
  uint32_t GetFlag(int index) override;
  int SetFlag(int index, uint8_t value) override { return list_.SetFlag(index, value); }
  bool Refresh() override { return list_.Refresh(); }

 private:
  SensorRecordList list_;
};

class FanSensorImpNew final : public FanSensorImp {
 public:
  explicit FanSensorImpNew(HardwareMonitor& monitor);

  int Count() override { return list_.Count(); }
  int32_t GetValue(int index) override;
  // The second value while the sensor's flag word is set, else 0.
  int32_t GetLimit(int index) override;
  uint32_t GetFlag(int index) override;
  int SetFlag(int index, uint8_t value) override { return list_.SetFlag(index, value); }
  std::string GetName(int index) override;
  uint32_t GetId(int index) override;
  bool Refresh() override { return list_.Refresh(); }

 private:
  SensorRecordList list_;
};

// The process's temperature list over the process's hardware monitor client.
class TempSensor {
 public:
  static TempSensor& GetInstance();

  int Count() { return imp_->Count(); }
  int32_t GetValue(int index) { return imp_->GetValue(index); }
  int32_t GetLimit(int index) { return imp_->GetLimit(index); }
  std::string GetName(int index) { return imp_->GetName(index); }
  uint32_t GetId(int index) { return imp_->GetId(index); }
  uint32_t GetFlag(int index) { return imp_->GetFlag(index); }
  int SetFlag(int index, uint8_t value) { return imp_->SetFlag(index, value); }
  bool Refresh() { return imp_->Refresh(); }

 private:
  explicit TempSensor(TempSensorImp* imp) : imp_(imp) {}
  TempSensorImp* imp_;
};

// The process's fan list over the process's hardware monitor client.
class FanSensor {
 public:
  static FanSensor& GetInstance();

  int Count() { return imp_->Count(); }
  int32_t GetValue(int index) { return imp_->GetValue(index); }
  int32_t GetLimit(int index) { return imp_->GetLimit(index); }
  uint32_t GetFlag(int index) { return imp_->GetFlag(index); }
  int SetFlag(int index, uint8_t value) { return imp_->SetFlag(index, value); }
  std::string GetName(int index) { return imp_->GetName(index); }
  uint32_t GetId(int index) { return imp_->GetId(index); }
  bool Refresh() { return imp_->Refresh(); }

 private:
  explicit FanSensor(FanSensorImp* imp) : imp_(imp) {}
  FanSensorImp* imp_;
};

}  // namespace mirel
