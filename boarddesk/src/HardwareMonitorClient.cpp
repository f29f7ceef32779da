#include "HardwareMonitorClient.h"

#include <atomic>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include "MonitorLogContext.h"
#include "PluginPaths.h"
#include "frame/kovo_value_set.h"
#include "frame/signer_check.h"
#include "frame/signer_checked_file.h"
#include "win32.h"
#include "win32/owners.h"

namespace boarddesk {
namespace {

// The limit itself is still accepted: a reading of 100000 is kept and 100001 is skipped.
constexpr uint32_t kSkipAbove = 100000;

// loadMutex guards hHm and the loading step. The other members are atomic because they are used
// outside that lock; each is consistent by itself, but the five counts are not one snapshot.
struct ClientState {
  std::mutex loadMutex;
  HMODULE hHm = nullptr;
  std::atomic<HMGetData2Function> getData{nullptr};
  std::atomic<bool> isInitialSucess{false};
  std::atomic<int32_t> counts[5] = {0, 0, 0, 0, 0};
  // Starts on and is switched off after the first completed pass over all categories, which
  // silences VmntLog for the rest of the process.
  std::atomic<bool> detail{true};
  std::atomic<uint32_t> passes{0};
};

// The local static is built on first use, and the language makes that safe when several threads
// arrive together.
ClientState& State() {
  static ClientState state;
  return state;
}

void VmntLog(const wchar_t* format, ...) {
  if (!State().detail)
    return;
  std::wstring text;
  va_list args;
  va_start(args, format);
  const bool formatted = plat::FormatWide(&text, format, args);
  va_end(args);
  if (!formatted)
    return;
  // Longer text is cut to 1023 characters, not dropped.
  if (text.size() > 1023)
    text.resize(1023);
  MonitorLog(4, L"%s", text.c_str());
}

// Stops at the first zero or at the end of the array, so a name that fills the field without a
// terminator is read within bounds.
std::wstring NameOf(const HMDataRecord& record) {
  std::wstring name;
  for (char16_t unit : record.name) {
    if (unit == 0)
      break;
    name.push_back(static_cast<wchar_t>(unit));
  }
  return name;
}

// Describes one category: category is the value given to HM_GetData2, kind the number written as
// "type", and countIndex the slot in ClientState::counts.
struct ReaderShape {
  int32_t category;
  int32_t kind;
  int countIndex;
  const wchar_t* countName;
  const wchar_t* emptyText;
  const wchar_t* countText;
  const wchar_t* before;
  const wchar_t* after;
};

// The row order is fixed: GetHardwareInfo picks row kind - 1 and uses the same index in
// kCategoryNames, kEndLines and kPassLines. A new category needs an entry in each table, a larger
// counts array and wider loops.
constexpr ReaderShape kReaders[] = {
    {kHMFrequency, 1, 0, L"cpuCount", L"count < 0, return, cpuCount = %d", L"cpuCount = %d",
     L"before HM_GetData2, freq", L"After HM_GetData2, freq"},
    {kHMVoltage, 2, 1, L"voltCount", L"count < 0, return, voltCount = %d", L"voltCount = %d",
     L"before HM_GetData2, vol", L"after HM_GetData2, vol"},
    {kHMTemperature, 3, 2, L"tempCount", L"count < 0, return, tempCount = %d", L"tempCount = %d",
     L"before HM_GetData2, temp", L"after HM_GetData2, temp"},
    {kHMFan, 4, 3, L"fanCount", L"count < 0, return, fanCount = %d", L"fanCount = %d",
     L"before HM_GetData2, fan", L"after HM_GetData2, fan"},
    {kHMWaterflow, 5, 4, L"waterflowCount", L"count < 0, return, waterflowCount = %d, ... ",
     L"waterflowCount = %d, ... ", L"before HM_GetData2, water", L"after HM_GetData2, water"},
};

// The text becomes part of the format string, so it must consume exactly one integer.
void VmntLine(const wchar_t* text, int32_t value) {
  const std::wstring format = std::wstring(L"[BOARDDESK][Vmnt] ") + text + L"\n";
  VmntLog(format.c_str(), value);
}

void ReadCategory(const ReaderShape& shape, KovoValueSet* set) {
  if (shape.kind == 1)
    VmntLog(L"[BOARDDESK][Vmnt] Star GetFrequencyInfo()\n");
  ClientState& state = State();
  // Copied once, so the buffer size and the loop below agree even if another thread refreshes the
  // counts meanwhile.
  const int32_t count = state.counts[shape.countIndex];
  // Zero is treated like a negative count: the set is left without values.
  if (count <= 0) {
    VmntLine(shape.emptyText, count);
    return;
  }
  const HMGetData2Function getData = state.getData;
  if (getData == nullptr)
    return;
  // The trailing parentheses zero the records, so a field the library leaves alone reads as zero.
  std::unique_ptr<HMDataRecord[]> records(new HMDataRecord[static_cast<size_t>(count)]());
  VmntLine(shape.countText, count);
  VmntLog((std::wstring(L"[BOARDDESK][Vmnt] ") + shape.before + L"\n").c_str());
  getData(shape.category, records.get());
  VmntLog((std::wstring(L"[BOARDDESK][Vmnt] ") + shape.after + L"\n").c_str());
  int32_t kept = 0;
  for (int32_t i = 0; i < count; ++i) {
    const HMDataRecord& record = records[static_cast<size_t>(i)];
    const std::wstring name = NameOf(record);
    if (record.current > kSkipAbove) {
      VmntLog(L"[BOARDDESK][Vmnt] continue, > 100000,  DataName=%ls, Current = %d\n", name.c_str(),
              static_cast<int32_t>(record.current));
      continue;
    }
    // Children are numbered by records kept, while "count" holds the original index. If the second
    // of three records is skipped, value0 has count 0, value1 has count 2, realCount ends at 2 and
    // totalCount is 3.
    KovoValueSet* value = set->CreateChild("value" + std::to_string(kept));
    ++kept;
    set->SetInt("type", shape.kind);
    // Rewritten for each kept record, so the last write is the total. When every record is
    // skipped, neither this nor the set's "type" is written.
    set->SetInt("realCount", kept);
    const int32_t signedReading = static_cast<int32_t>(record.current);
    int32_t available = 1;
    if (shape.category == kHMVoltage)
      available = signedReading > -50000 ? 1 : 0;
    else if (shape.category == kHMTemperature)
      available = signedReading > -2730 ? 1 : 0;
    // Temperatures are divided by ten and lose the fraction: 456 is reported as 45. The limits and
    // thresholds below are passed on unscaled.
    const uint32_t current =
        shape.category == kHMTemperature ? record.current / 10 : record.current;
    value->SetInt("count", i);
    value->SetInt("totalCount", count);
    value->SetWString("name", name);
    value->SetInt("type", shape.kind);
    value->SetWString("Id", std::to_wstring(record.id));
    value->SetWString("warningLevel", std::to_wstring(record.warningLevel));
    value->SetInt("valueAvailable", available);
    value->SetWString("current", std::to_wstring(current));
    value->SetWString("hightLimit", std::to_wstring(record.highLimit));
    value->SetWString("lowLimit", std::to_wstring(record.lowLimit));
    value->SetWString("threshold", std::to_wstring(record.threshold));
    value->SetWString("thresholdHigh", std::to_wstring(record.thresholdHigh));
    value->SetWString("isMonitoring", std::to_wstring(record.isMonitoring));
    value->SetWString("isHidden", std::to_wstring(record.isHidden));
  }
}

void InitializeHW() {
  ClientState& state = State();
  state.isInitialSucess = false;
  MonitorLog(4, L"[BoardDesk][Vmnt][InitializeHW], finish CoInitializeEx...");
  {
    std::lock_guard lock(state.loadMutex);
    if (state.hHm != nullptr) {
      MonitorLog(4, L"[BoardDesk][Vmnt][InitializeHW], hHm is not null, vmnt has been initial..");
      if (state.getData == nullptr)
        return;
    } else {
      wchar_t program[MAX_PATH] = {};
      GetModuleFileNameW(nullptr, program, MAX_PATH);
      std::wstring debugPath = program;
      const size_t slash = debugPath.find_last_of(L"\\/");
      debugPath = (slash == std::wstring::npos ? std::wstring() : debugPath.substr(0, slash)) +
                  L"\\zzHMLib_x64.dll";
      const std::string debugNarrow = plat::ToUtf8(debugPath);
      OutputDebugStringA("***************************************");
      OutputDebugStringA(debugNarrow.c_str());
      OutputDebugStringA("***************************************");
      MonitorLog(4, L"[BoardDesk][Vmnt][InitializeHW], debug dll path: %hs", debugNarrow.c_str());
      const std::wstring path = PluginFile(L"zzHMLib_x64.dll");
      const std::string pathNarrow = plat::ToUtf8(path);
      MonitorLog(4, L"[BoardDesk][Vmnt][InitializeHW], Real dll path: %hs", pathNarrow.c_str());
      // Checked and loaded as one step; the library stays for the life of the process.
      state.hHm = SignerCheckedFile(path).Load();
      std::printf("hHm: %p\nHM_GetData2: %p\n", static_cast<void*>(state.hHm),
                  reinterpret_cast<void*>(state.getData.load()));
      if (state.hHm == nullptr) {
        MonitorLog(
            2, L"[BoardDesk][Vmnt][InitializeHW], loadLibrary fail, 'hHm' instance is null ...");
        return;
      }
      MonitorLog(4, L"[BoardDesk][Vmnt][InitializeHW], loadLibrary sucess!!");
      if (state.getData == nullptr)
        state.getData = ProcAs<HMGetData2Function>(GetProcAddress(state.hHm, "HM_GetData2"));
      MonitorLog(4, L"[BoardDesk][Vmnt][InitializeHW], get HM_GetData2 = %s",
                 state.getData != nullptr ? L"true" : L"false");
      if (state.getData == nullptr) {
        MonitorLog(2, L"[BoardDesk][Vmnt][InitializeHW], get HM_GetData2 fail.... GetLastError=%lx",
                   GetLastError());
        return;
      }
    }
  }
  const HMGetData2Function getData = state.getData;
  for (const ReaderShape& shape : kReaders) {
    const int32_t count = getData(shape.category, nullptr);
    state.counts[shape.countIndex] = count;
    VmntLog((std::wstring(L"[BOARDDESK][Vmnt] ") + shape.countName + L" = %d, ... \n").c_str(),
            count);
  }
  state.isInitialSucess = true;
}

// These spellings are the child names in the result, so correcting one changes the name a consumer
// has to look up.
constexpr const char* kCategoryNames[] = {"Frequency", "Voltage", "Temperatue", "Fan", "WaterFlow"};
// Only the first line takes an argument, which is why GetHardwareInfo logs it in a separate
// branch.
constexpr const wchar_t* kEndLines[] = {
    L"[BOARDDESK][Vmnt] END GetFrequencyInfo() %ls\n", L"[BOARDDESK][Vmnt] END GetVoltageInfo()\n",
    L"[BOARDDESK][Vmnt] END GetTemperatureInfo()\n", L"[BOARDDESK][Vmnt] END GetFanInfo()\n",
    L"[BOARDDESK][Vmnt] END GetWaterflowInfo()\n"};
constexpr const wchar_t* kPassLines[] = {L"[BoardDesk][Vmnt][GetHardwareInfo][Freq], %ls",
                                         L"[BoardDesk][Vmnt][GetHardwareInfo][Vol], %ls",
                                         L"[BoardDesk][Vmnt][GetHardwareInfo][Temp], %ls",
                                         L"[BoardDesk][Vmnt][GetHardwareInfo][Fan], %ls",
                                         L"[BoardDesk][Vmnt][GetHardwareInfo][Water], %ls"};

}  // namespace

void initialLogParamForVmnt(ZHFLogCallback callback, void* context, IZHFLibrary* plugin) {
  SetMonitorLogContext(callback, context, plugin);
}

void GetHardwareInfo(uint32_t kind, KovoValueSet* out) {
  ComApartment com(COINIT_MULTITHREADED);
  ClientState& state = State();
  try {
    MonitorLog(4, L"[BoardDesk][Vmnt][InitializeHW], start InitializeHW ....");
    InitializeHW();
    MonitorLog(4,
               L"[BoardDesk][Vmnt][InitializeHW], finish InitializeHW()..., isInitialSucess = %s",
               state.isInitialSucess ? L"true" : L"false");
    if (!state.isInitialSucess) {
      MonitorLog(4, L"[BoardDesk][Vmnt][GetHardwareInfo], initial fail.... !!");
      return;
    }
    if (out == nullptr)
      return;
    if (kind == 0) {
      KovoValueSet* sets[5];
      for (int i = 0; i < 5; ++i)
        sets[i] = out->CreateChild(kCategoryNames[i]);
      for (int i = 0; i < 5; ++i) {
        ReadCategory(kReaders[i], sets[i]);
        if (i == 0)
          VmntLog(kEndLines[0], sets[0]->ToString().c_str());
        else
          VmntLog(kEndLines[i]);
      }
      if (state.detail) {
        for (int i = 0; i < 5; ++i)
          MonitorLog(4, kPassLines[i], sets[i]->ToString().c_str());
        ++state.passes;
      }
      if (state.passes >= 1)
        state.detail = false;
    } else if (kind >= 1 && kind <= 5) {
      ReadCategory(kReaders[kind - 1], out->CreateChild(kCategoryNames[kind - 1]));
    }
  } catch (const std::exception& error) {
    const std::wstring message = plat::FromUtf8(error.what());
    MonitorLog(4, L"[BoardDesk][Vmnt][GetHardwareInfo], error = %ls", message.c_str());
  }
}

}  // namespace boarddesk
