/*
 * Works out which BIOS fan speed item belongs to each control of the fan service. The singleton's
 * constructor collects the speed items, reads the names of the service's controls and matches the
 * two by name, and GetSensorIndex then answers from that stored table. The mapping is built once,
 * so controls or items that change later are not seen.
 */
#include "fan/Fanspeedsensor.h"

#include <mutex>

#include "BiosItemManager.h"
#include "fan/FanServiceObject.h"
#include "plat/text.h"

namespace {

constexpr uint32_t kFanGroup = 6;
constexpr uint32_t kSpeedAttribute = 4;

std::wstring TrimEnd(std::wstring text) {
  while (!text.empty() && (text.back() == L' ' || text.back() == L'\t'))
    text.pop_back();
  return text;
}

std::mutex instanceLock;

}  // namespace

std::vector<BiosItemW*> ReadFanSpeedItems() {
  std::vector<BiosItemW*> items;
  std::vector<uint32_t> ids;
  BiosItemManager* manager = BiosItemManager::GetInstance();
  manager->GetGroupItemIds(kFanGroup, ids);
  for (uint32_t id : ids) {
    BiosItemW* item = manager->GetItem(id);
    // Bits 16 to 23 of the id hold the attribute, so 0x00040012 passes. Null items are dropped
    // here, which lets callers use the pointers unchecked.
    if (item != nullptr && ((id >> 16) & 0xFF) == kSpeedAttribute)
      items.push_back(item);
  }
  return items;
}

// Returns the first item that passes either test, so an earlier item that merely contains the name
// wins over a later one that starts with it. Case and trailing blanks do not count: "cpu fan "
// matches "CPU Fan Speed". No match gives -1.
int FanSpeedSensor::MatchControlName(const std::wstring& controlName,
                                     const std::vector<std::wstring>& itemNames) {
  std::wstring name = TrimEnd(controlName);
  std::wstring lowerName = plat::ToLower(name);
  for (size_t i = 0; i < itemNames.size(); ++i) {
    std::wstring itemName = TrimEnd(itemNames[i]);
    if (itemName.size() >= name.size() &&
        plat::EqualsNoCase(std::wstring_view(itemName).substr(0, name.size()), name))
      return static_cast<int>(i);
    std::wstring lowerItem = plat::ToLower(itemName);
    if (lowerItem.find(lowerName) != std::wstring::npos ||
        lowerName.find(lowerItem) != std::wstring::npos)
      return static_cast<int>(i);
  }
  return -1;
}

FanSpeedSensor::FanSpeedSensor() {
  sioEvent_ = OpenEventW(EVENT_ALL_ACCESS, TRUE, L"Global\\KOVO_SIO_MUTEX");
  speedItems_ = ReadFanSpeedItems();
  std::vector<std::wstring> itemNames;
  for (BiosItemW* item : speedItems_)
    itemNames.push_back(item->GetName());
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);  // no effect on a single-threaded apartment
  try {
    fan::AutoObject controls = fan::CreateFanService().GetObject(L"Controls");
    int32_t count = controls.Count();
    for (int32_t i = 0; i < count; ++i) {
      std::wstring name = controls.Item(i).Get(L"Name").AsText();
      // One entry is added per control, -1 included, so that the position in the vector stays
      // equal to the control index.
      sensorOfControl_.push_back(MatchControlName(name, itemNames));
    }
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the handle has to be
    // closed here.
    if (sioEvent_ != nullptr)
      CloseHandle(sioEvent_);
    sioEvent_ = nullptr;
    throw;
  }
}

FanSpeedSensor::~FanSpeedSensor() {
  if (sioEvent_ != nullptr)
    CloseHandle(sioEvent_);
}

FanSpeedSensor* FanSpeedSensor::GetInstance() {
  static FanSpeedSensor* sensor = nullptr;
  // The lock covers construction as well, so two threads cannot build two sensors; a second caller
  // waits for the service queries to finish.
  std::lock_guard<std::mutex> guard(instanceLock);
  if (sensor == nullptr)
    sensor = new FanSpeedSensor;  // a throwing constructor leaves no instance behind
  return sensor;
}

// Returns -1 both for an index out of range and for a control without a matching item.
int FanSpeedSensor::GetSensorIndex(int controlIndex) const {
  if (controlIndex < 0 || static_cast<size_t>(controlIndex) >= sensorOfControl_.size())
    return -1;
  return sensorOfControl_[static_cast<size_t>(controlIndex)];
}
