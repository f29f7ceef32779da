/*
 * Answers the fan control's yes/no and number questions from four sources: the calibration XML,
 * the fan-control service, BIOS items and the SMBIOS table. Most service and board answers pass
 * through Cached, which runs a read under one lock and keeps its result in the Caches struct,
 * while calibration queries reopen the file on each call. Some answers build on others: the BIOS
 * mode check needs the pump index and the detect list, and the board rules need the board name.
 * Service reads need COM initialised on the calling thread.
 */
#include "fan/CommonUtility.h"

#include <algorithm>
#include <cwctype>
#include <mutex>
#include <optional>

#include "BiosItemManager.h"
#include "QvXml.h"
#include "board/AcpiEntryTable.h"
#include "fan/FanServiceObject.h"
#include "fan/Fanspeedsensor.h"
#include "fan/Resource.h"
#include "system/DMI.h"

namespace {

constexpr uint32_t kFan0ModeItem = 0x04060018;
constexpr uint32_t kPumpDetectItem = 0x04070008;

struct DetectPair {
  uint32_t presence;
  uint32_t detect;
};
// Order matters: the detect items that survive the presence check are later picked by fan index.
constexpr DetectPair kDetectPairs[] = {
    {0x04070010, 0x04070018}, {0x04070070, 0x04070078}, {0x04070060, 0x04070068},
    {0x04070050, 0x04070058}, {0x04070040, 0x04070048}, {0x04070030, 0x04070038},
};

// An empty slot means not yet answered. Negative answers are stored like others, so a pump index
// of -1 is not searched for again.
struct Caches {
  std::optional<int> constraintType;
  std::optional<int> rpmSmoothFreq;
  std::optional<bool> supportFanStop;
  std::optional<bool> fan0BiosMode;
  std::optional<std::vector<uint32_t>> detectItems;
  std::optional<int> pumpFanIndex;
  std::optional<bool> unlistedChassisFan;
  std::optional<std::string> rawBoardName;
  std::optional<bool> lowMinimumDutyBoard;
};

// Recursive because one cached computation can ask for another on the same thread:
// IsLowMinimumDutyBoard calls GetBoardName inside its own computation.
std::recursive_mutex cacheLock;

Caches& TheCaches() {
  // Allocated once and not freed, so the caches stay usable while static objects are being
  // destroyed.
  static Caches* caches = new Caches;
  return *caches;
}

// Computes a cached answer once; a computation that raises stores nothing.
template <typename T, typename Compute>
T Cached(std::optional<T> Caches::*slot, Compute compute) {
  std::lock_guard<std::recursive_mutex> guard(cacheLock);
  std::optional<T>& value = TheCaches().*slot;
  // The lock is held during the computation, so a second thread asking meanwhile waits and then
  // finds the stored value.
  if (!value)
    value = compute();
  return *value;
}

// An empty path means there is no data folder; the query then fails without touching a file.
bool OpenCalibration(qv::QvConfigFile& file) {
  std::string path = GetCalibrationFilePath();
  return !path.empty() && file.Open(path.c_str(), /*create=*/false);
}

int ReadBiosValue(uint32_t id, int fallback) {
  int value = fallback;
  if (BiosItemW* item = BiosItemManager::GetInstance()->GetItem(id)) {
    // Read into a separate variable, so a failed GetValue cannot disturb the fallback.
    int read = 0;
    if (item->GetValue(&read))
      value = read;
  }
  return value;
}

fan::AutoObject Controls() {
  return fan::CreateFanService().GetObject(L"Controls");
}

bool StartsWith(const std::wstring& text, const wchar_t* prefix) {
  // Searching backwards from position 0 can match only at the start, so the rest of the text is
  // not scanned.
  return text.rfind(prefix, 0) == 0;
}

std::wstring Upper(std::wstring text) {
  for (wchar_t& c : text)
    c = static_cast<wchar_t>(std::towupper(c));
  return text;
}

// The string that byte `offset` of the first structure of `type` numbers.
std::optional<std::string> SmbiosString(BYTE type, int offset) {
  qv::DmiReader reader;
  if (!reader.Open())
    return std::nullopt;
  for (; !reader.IsDone(); reader.Next()) {
    if (reader.GetType() != type)
      continue;
    // The byte at the offset exists only if the structure is longer than the offset: offset 5
    // needs a length of at least 6. A shorter structure gives empty text, unlike a missing one,
    // which gives nullopt.
    if (reader.GetLength() <= offset)
      return std::string();
    return reader.GetString(reader.GetStructure()[offset]);
  }
  return std::nullopt;
}

std::string Replaced(std::string text, char from, char to) {
  std::replace(text.begin(), text.end(), from, to);
  return text;
}

bool OnList(const std::vector<std::string>& list, const std::string& board) {
  return std::find(list.begin(), list.end(), board) != list.end();
}

}  // namespace

bool IsDualModeEnabledInCalibration() {
  qv::QvConfigFile file;
  if (!OpenCalibration(file))
    return false;
  qv::QvElement fan = file.GetRoot().FindChild("fan", "0");
  if (!fan)
    return false;
  int dualMode = 0, supported = 0;
  fan.GetChildInt("DualModeEnable", nullptr, &dualMode);
  fan.GetChildInt("IsSupportedDualMode", nullptr, &supported);
  return dualMode != 0 && supported != 0;
}

bool ReadHasTune() {
  qv::QvConfigFile file;
  if (!OpenCalibration(file))
    return false;
  int hasTune = 0;
  return file.GetRoot().GetChildInt("HasTune", nullptr, &hasTune) && hasTune != 0;
}

int ReadConstraintType() {
  return fan::CreateFanService().Get(L"ConstraintType").AsInt();
}

int GetConstraintType() {
  return Cached(&Caches::constraintType, ReadConstraintType);
}

int GetRpmSmoothFreq() {
  return Cached(&Caches::rpmSmoothFreq,
                [] { return fan::CreateFanService().Get(L"RpmSmoothFreq").AsInt(); });
}

bool IsSupportFanStop() {
  return Cached(&Caches::supportFanStop,
                [] { return fan::CreateFanService().Get(L"IsSupportFanStop").AsBool(); });
}

const std::vector<uint32_t>& GetDetectItems() {
  std::lock_guard<std::recursive_mutex> guard(cacheLock);
  std::optional<std::vector<uint32_t>>& items = TheCaches().detectItems;
  if (!items) {
    std::vector<uint32_t> list;
    // An absent header leaves no gap. If only the second pair's presence item is missing, index 1
    // holds 0x04070068 from the third pair.
    for (const DetectPair& pair : kDetectPairs) {
      if (HasBiosItem(pair.presence))
        list.push_back(pair.detect);
    }
    items = std::move(list);
  }
  // The reference points into the cache, so it must not be used after ResetFanQueryCaches.
  return *items;
}

bool CheckFanBiosMode(int fanIndex) {
  // The expected value is 1 here but 2 for the other fans, and the fallback is 1 in both cases. An
  // unreadable item therefore answers true for fan 0 and false for the rest.
  if (fanIndex == 0)
    return Cached(&Caches::fan0BiosMode, [] { return ReadBiosValue(kFan0ModeItem, 1) == 1; });
  InitAcpi();
  const std::vector<uint32_t>& detect = GetDetectItems();
  uint32_t id = 0;
  if (fanIndex > 0 && static_cast<size_t>(fanIndex) < detect.size())
    id = detect[static_cast<size_t>(fanIndex)];
  // The pump's own detect item, where the BIOS has it, overrides the one chosen by position.
  if (HasPumpFan() && fanIndex == GetPumpFanIndex() && HasBiosItem(kPumpDetectItem))
    id = kPumpDetectItem;
  int value = id == 0 ? 1 : ReadBiosValue(id, 1);
  return value == 2;
}

bool IsPumpFanName(const std::wstring& name) {
  // The upper-cased search decides for names in any letter case, so "Cpu pump 2" counts as a pump.
  return name == L"Water Pump" || plat::EqualsNoCase(name, L"W_PUMP+") ||
         Upper(name).find(L"PUMP") != std::wstring::npos;
}

bool IsChassisFanName(const std::wstring& name) {
  if (name.empty())
    return false;
  bool chassis = StartsWith(name, L"Chassis") || StartsWith(name, L"CHA_FAN") ||
                 StartsWith(name, L"CHA") || StartsWith(name, L"HAMP");
  // Names ending in 5 or 6 are left out: "CHA_FAN1" counts, "CHA_FAN5" does not. The prefixes are
  // case-sensitive.
  return chassis && name.back() != L'5' && name.back() != L'6';
}

int GetPumpFanIndex() {
  return Cached(&Caches::pumpFanIndex, [] {
    fan::AutoObject controls = Controls();
    int32_t count = controls.Count();
    if (count <= 2)
      return -1;
    for (int32_t i = 0; i < count; ++i) {
      if (IsPumpFanName(controls.Item(i).Get(L"Name").AsText()))
        return static_cast<int>(i);
    }
    return -1;
  });
}

bool HasPumpFan() {
  return GetPumpFanIndex() != -1;
}

bool HasUnlistedChassisFan() {
  return Cached(&Caches::unlistedChassisFan, [] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);  // no effect on a single-threaded apartment
    fan::AutoObject controls = Controls();
    int32_t count = controls.Count();
    int listed = 0;
    for (int32_t i = 1; i < count; ++i) {
      if (IsChassisFanName(controls.Item(i).Get(L"Name").AsText()))
        ++listed;
    }
    // Both sides use the same name rule, so the counts are comparable: 2 listed against 3 in the
    // BIOS gives true, 3 against 3 gives false.
    int inBios = 0;
    for (BiosItemW* item : FanSpeedSensor::GetInstance()->GetSpeedItems()) {
      if (IsChassisFanName(item->GetName()))
        ++inBios;
    }
    return listed < inBios;
  });
}

std::string GetBoardName() {
  std::string raw =
      Cached(&Caches::rawBoardName, [] { return SmbiosString(2, 5).value_or(std::string()); });
  // Only the raw name is cached. The replacement gives the spelling the board lists use, so "AB
  // C/D" becomes "AB_C-D"; OnList compares exactly, including case.
  return Replaced(Replaced(raw, ' ', '_'), '/', '-');
}

std::string GetBiosVersionText() {
  return Replaced(SmbiosString(0, 5).value_or(std::string()), ' ', '_');
}

bool IsLowMinimumDutyBoard() {
  return Cached(&Caches::lowMinimumDutyBoard,
                [] { return OnList(GetBoardLists().lowMinimumDuty, GetBoardName()); });
}

bool IsEcFanStopBoard() {
  return OnList(GetBoardLists().ecFanStop, GetBoardName());
}

void ResetFanQueryCaches() {
  std::lock_guard<std::recursive_mutex> guard(cacheLock);
  TheCaches() = Caches{};
}
