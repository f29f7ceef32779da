#include "CollectionRun.h"

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "BootRowSchedule.h"
#include "FactSources.h"
#include "FileLog.h"
#include "HwInventoryPlugin.h"
#include "InventoryIni.h"
#include "ProbeLoaders.h"
#include "SourceText.h"
#include "kvlog/deliverable_logger.h"
#include "win32.h"

namespace inventory {
namespace {

constexpr int kInventoryColumns = 17;
constexpr int kAllColumns = 19;
constexpr DWORD kWaitBeforeSend = 3000;

// The order must match Column, since one index serves names and values alike. The names are also
// the keys in the HWInfo section: after a rename, LaterRun would no longer find the value stored
// under the old key.
const wchar_t* const kColumns[kAllColumns] = {L"model_name",
                                              L"manufacturer",
                                              L"freq",
                                              L"cpu_manufacturer",
                                              L"cpu_model_name",
                                              L"dram_size",
                                              L"dram_manufacturer",
                                              L"dram_frequency",
                                              L"storage_capacity",
                                              L"storage_interface",
                                              L"nic_model_name",
                                              L"vga_manufacturer",
                                              L"vga_model_name",
                                              L"vga_memory_size",
                                              L"usb_devices_manufacturer",
                                              L"usb_devices_model_name",
                                              L"usb_devices_ppid",
                                              L"generic1",
                                              L"generic2"};

// Values are plain array indexes, so an entry added here needs its name at the same place in
// kColumns. kGeneric1 equals kInventoryColumns, 17.
enum Column {
  kModelName,
  kManufacturer,
  kFreq,
  kCpuManufacturer,
  kCpuModelName,
  kDramSize,
  kDramManufacturer,
  kDramFrequency,
  kStorageCapacity,
  kStorageInterface,
  kNicModelName,
  kVgaManufacturer,
  kVgaModelName,
  kVgaMemorySize,
  kUsbManufacturer,
  kUsbModelName,
  kUsbPpid,
  kGeneric1,
  kGeneric2,
};

using Row = std::array<std::wstring, kAllColumns>;

// Seconds since 1970 on the machine's clock.
uint32_t NowSeconds() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  // FILETIME counts 100-nanosecond ticks from 1601. Dividing by ten million gives seconds, and
  // 11644473600 is the number of seconds from 1601 to 1970.
  const uint64_t ticks = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  return static_cast<uint32_t>(ticks / 10000000ull - 11644473600ull);
}

// A value of HKLM `subKey`, read as the run reads its registry facts; empty on failure.
std::wstring ReadRegistryText(const wchar_t* subKey, const wchar_t* name) {
  ScopedRegKey key;
  LSTATUS status =
      RegOpenKeyExW(HKEY_LOCAL_MACHINE, subKey, 0, KEY_QUERY_VALUE, key.GetAddressOf());
  if (status != ERROR_SUCCESS) {
    if (status == ERROR_FILE_NOT_FOUND)
      FileLogPlain("RegOpenKeyEx error = ERROR_FILE_NOT_FOUND");
    else
      FileLogPlain("RegOpenKeyEx error = %lu", static_cast<unsigned long>(status));
    return std::wstring();
  }
  wchar_t buffer[260] = {};
  DWORD size = sizeof(buffer) - sizeof(wchar_t);
  status =
      RegQueryValueExW(key.Get(), name, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size);
  key.Reset();
  if (status != ERROR_SUCCESS) {
    FileLogPlain("RegQueryValueEx error %lu", static_cast<unsigned long>(status));
    return std::wstring();
  }
  return std::wstring(buffer);
}

std::wstring Path(const wchar_t* library) {
  return std::wstring(kInstallFolder) + L"\\" + library;
}

class Run {
 public:
  explicit Run(CHwInventoryPlugin& plugin) : plugin_(plugin) {}

  void Collect();

 private:
  void Log(const wchar_t* format, const std::wstring& a = {}, const std::wstring& b = {}) {
    plugin_.Log(4, format, a.c_str(), b.c_str());
  }
  bool Stopped() const { return plugin_.StopRequested(); }
  // The signer line and the step's result line; the probe runs only after the check passed.
  template <typename Read>
  std::wstring Probe(const wchar_t* library, const wchar_t* resultLine, Read read) {
    const std::wstring path = Path(library);
    const bool trusted = plugin_.IsKOVOSignature(path.c_str());
    std::wstring value = trusted ? BlankControlCharacters(read()) : L"''";
    plugin_.Log(4, L"[HWInfo] IsKOVOSignature = %d ,Dll Path = %s", trusted ? 1 : 0, path.c_str());
    plugin_.Log(4, resultLine, value.c_str());
    return value;
  }
  bool Send(const Row& row, int count) {
    const wchar_t* names[kAllColumns];
    const wchar_t* values[kAllColumns];
    for (int i = 0; i < kAllColumns; ++i) {
      names[i] = kColumns[i];
      values[i] = row[static_cast<size_t>(i)].c_str();
    }
    return plugin_.InsertData(L"Pnel_SysInfo", names, values, count) == 0;
  }
  Row FactRow(const wchar_t* freq, const std::wstring& text) const {
    Row row;
    row.fill(L"NULL");
    row[kModelName] = boardProduct_;
    row[kManufacturer] = boardManufacturer_;
    row[kFreq] = freq;
    row[kGeneric1] = text;
    return row;
  }
  void ProbeFacts();
  void FirstRun();
  void LaterRun();
  void SendFact(const wchar_t* section, const wchar_t* freq, const std::wstring& text,
                bool firstRun);

  CHwInventoryPlugin& plugin_;
  // Read once at the start, so the ages and the stored Last_Set_Time of a run all refer to the
  // same moment.
  uint32_t now_ = 0;
  std::wstring ini_;
  std::wstring boardManufacturer_;
  std::wstring boardProduct_;
  // Values are kept in the form in which they are sent: text with its quotes, or a bare NULL.
  Row row_;
  FactTexts facts_;
};

void Run::ProbeFacts() {
  auto narrow = [](char* (*loader)(char*)) {
    return [loader] {
      char text[101] = {};
      return QuotedNarrow(loader(text));
    };
  };
  row_[kCpuModelName] =
      Probe(L"CpuKindProbe.dll", L"[HWInfo] GetCPUType: %s", narrow(CallGetCPUType));
  row_[kCpuManufacturer] = Probe(L"CpuVendorProbe.dll", L"[HWInfo] GetCPUManufacturer: %s",
                                 narrow(CallGetCPUManufacturer));
  row_[kDramSize] =
      Probe(L"DimmSizeProbe.dll", L"[HWInfo] GetDIMMCapacity: %s", narrow(CallGetDIMMCapacity));
  row_[kDramManufacturer] = Probe(L"DramVendorProbe.dll", L"[HWInfo] GetDRAMManufacturer: %s",
                                  narrow(CallGetDRAMManufacturer));
  row_[kDramFrequency] =
      Probe(L"DramSpeedProbe.dll", L"[HWInfo] GetDRAMSpeed: %s", narrow(CallGetDRAMSpeed));
  plugin_.Log(4, L"[HWInfo] using WMI to GetHardDiskCapacity");
  row_[kStorageCapacity] = BlankControlCharacters(DiskSizeList());
  plugin_.Log(4, L"[HWInfo] GetHardDiskCapacity: %s", row_[kStorageCapacity].c_str());
  row_[kStorageInterface] = Probe(L"DiskMediaProbe.dll", L"[HWInfo] GetDiskMediaType: %s", [] {
    char text[101] = {};
    std::vector<int32_t> codes(100, 0);
    int32_t count = 0;
    return QuotedNarrow(CallGetDiskMediaType(text, codes.data(), &count));
  });
  row_[kNicModelName] = Probe(L"NicProbe.dll", L"[HWInfo] GetNICInfo: %s", [] {
    std::vector<wchar_t> text(513, L'\0');
    return Quoted(CallGetNICInfo(text.data()));
  });
  row_[kVgaManufacturer] = Probe(L"GpuVendorProbe.dll", L"[HWInfo] GetVGAManufacturer: %s",
                                 narrow(CallGetVGAManufacturer));
  row_[kVgaModelName] =
      Probe(L"GpuKindProbe.dll", L"[HWInfo] GetVGAType: %s", narrow(CallGetVGAType));
  row_[kVgaMemorySize] = Probe(L"VramProbe.dll", L"[HWInfo] GetVideoMemory: %s", [] {
    std::vector<wchar_t> names(100 * 128, L'\0');
    char text[101] = {};
    std::vector<int32_t> total(128, 0), dedicated(100, 0), shared(100, 0);
    int32_t count = 0;
    return QuotedNarrow(CallGetVideoMemory(reinterpret_cast<NameRows>(names.data()), text,
                                           total.data(), dedicated.data(), shared.data(), &count));
  });
  // The USB tables, as the probe's callers pass them.
  struct UsbBuffers {
    std::vector<wchar_t> first = std::vector<wchar_t>(100 * 100, L'\0');
    std::vector<wchar_t> second = std::vector<wchar_t>(100 * 100, L'\0');
    std::vector<wchar_t> third = std::vector<wchar_t>(100 * 100, L'\0');
    std::vector<int32_t> indexes = std::vector<int32_t>(100, 0);
    std::vector<wchar_t> output = std::vector<wchar_t>(513, L'\0');
    int32_t count = 0;
    int32_t indexCount = 0;
    static Rows Table(std::vector<wchar_t>& rows) { return reinterpret_cast<Rows>(rows.data()); }
  };
  row_[kUsbManufacturer] = Probe(L"UsbProbe.dll", L"[HWInfo] GetUSBManufacturer: %s", [] {
    UsbBuffers usb;
    CallGetUSBManufacturer(UsbBuffers::Table(usb.first), &usb.count, usb.indexes.data(),
                           &usb.indexCount, usb.output.data());
    return Quoted(usb.output.data());
  });
  row_[kUsbModelName] = Probe(L"UsbProbe.dll", L"[HWInfo] GetUSBDescription: %s", [] {
    UsbBuffers usb;
    CallGetUSBDescription(UsbBuffers::Table(usb.first), UsbBuffers::Table(usb.second),
                          UsbBuffers::Table(usb.third), &usb.count, usb.indexes.data(),
                          &usb.indexCount, usb.output.data());
    return Quoted(usb.output.data());
  });
  row_[kUsbPpid] = Probe(L"UsbProbe.dll", L"[HWInfo] GetUSBPIDVID: %s", [] {
    UsbBuffers usb;
    CallGetUSBPIDVID(UsbBuffers::Table(usb.first), UsbBuffers::Table(usb.second), &usb.count,
                     usb.indexes.data(), &usb.indexCount, UsbBuffers::Table(usb.third),
                     usb.output.data());
    return Quoted(usb.output.data());
  });
}

void Run::Collect() {
  now_ = NowSeconds();
  ini_ = std::wstring(kInstallFolder) + L"\\HWInfo.ini";

  const std::wstring manufacturer = BlankControlCharacters(
      ReadRegistryText(L"HARDWARE\\DESCRIPTION\\System\\BIOS", L"BaseBoardManufacturer"));
  const std::wstring product = BlankControlCharacters(
      ReadRegistryText(L"HARDWARE\\DESCRIPTION\\System\\BIOS", L"BaseBoardProduct"));
  boardManufacturer_ = Quoted(manufacturer);
  boardProduct_ = Quoted(product);
  plugin_.Log(4, L"[HWInfo] BiosInfo_Manufacturer: %s", manufacturer.c_str());
  plugin_.Log(4, L"[HWInfo] BiosInfo_Product: %s", product.c_str());
  if (product.empty()) {
    plugin_.Log(4, L"[HWInfo] Modelname null, don't insert database!");
    return;
  }
  const std::wstring uuid = ReadRegistryText(L"SOFTWARE\\KOVO\\Config", L"RandomUUID");
  const std::wstring gaming =
      ReadRegistryText(L"SOFTWARE\\KOVO\\GamingConfig", L"GamingRandomUUID");
  if (!uuid.empty()) {
    plugin_.Log(4, L"[HWInfo] RandomUUID: %s", uuid.c_str());
  } else if (!gaming.empty()) {
    plugin_.Log(4, L"[HWInfo] GamingRandomUUID: %s", gaming.c_str());
  } else {
    plugin_.Log(4,
                L"[HWInfo] RandomUUID get null && GamingRandomUUID get null, don't insert "
                L"database!");
    return;
  }
  if (Stopped())
    return;

  row_.fill(L"NULL");
  row_[kModelName] = boardProduct_;
  row_[kManufacturer] = boardManufacturer_;
  row_[kFreq] = L"'39'";
  ProbeFacts();
  if (Stopped())
    return;

  facts_ = CollectFactTexts(ini_, std::wstring(kInstallFolder) + L"\\HwInventorySettings.ini");
  for (std::wstring* text : {&facts_.dram, &facts_.disk, &facts_.bootStatus, &facts_.bootStatistic})
    *text = BlankControlCharacters(std::move(*text));
  plugin_.Log(4, L"[HWInfo] GetPnelDramInfo: %s", facts_.dram.c_str());
  plugin_.Log(4, L"[HWInfo] GetPnelDiskInfo: %s", facts_.disk.c_str());
  plugin_.Log(4, L"[HWInfo] GetPnelBootCurrentStatus: %s", facts_.bootStatus.c_str());
  plugin_.Log(4, L"[HWInfo] GetPnelBootStatistic: %s", facts_.bootStatistic.c_str());
  plugin_.Log(4, L"[HWInfo] IniPath : %s", ini_.c_str());

  // Both paths make sure the file has its byte-order mark before the profile functions write it.
  EnsureIniFile(ini_);
  if (kvlog::readRegistryDword(L"SOFTWARE\\KOVO\\QYVLiveServicePackage", L"ahwp") == 1)
    LaterRun();
  else
    FirstRun();
}

// The values are stored before anything is sent, so the ini file is complete even if the pause is
// interrupted or the row is refused.
void Run::FirstRun() {
  for (int i = 0; i < kInventoryColumns; ++i)
    WriteIni(ini_, L"HWInfo", kColumns[i], row_[static_cast<size_t>(i)]);
  plugin_.Log(4, L"[HWInfo] Write New HWInfo.ini");
  if (!plugin_.Pause(kWaitBeforeSend))
    return;
  // A refused row returns before writeInventoryFlag, so this run does not mark the inventory as
  // delivered, and the four fact rows are not tried either.
  if (!Send(row_, kInventoryColumns)) {
    plugin_.Log(4, L"[HWInfo] InsertData Result: Fail");
    return;
  }
  writeInventoryFlag();
  plugin_.Log(4, L"[HWInfo] InsertData Result: OK");
  // The freq text does more than fill a column: SendFact tells the facts apart by it to choose
  // their rules.
  SendFact(L"DramInfo", L"'604'", facts_.dram, true);
  SendFact(L"DiskInfo", L"'605'", facts_.disk, true);
  SendFact(L"BootCurrentStatus", L"'610'", facts_.bootStatus, true);
  SendFact(L"BootStatistic", L"'611'", facts_.bootStatistic, true);
}

void Run::LaterRun() {
  plugin_.Log(4, L"[HWInfo] HWInfo.ini Already Existed");
  // A changed value is recorded only once its row was accepted, so a refused row is sent again
  // on the next run instead of counting as delivered.
  std::vector<int> changed;
  // Starts as a full copy and loses what has not changed. If only dram_size differs, the row
  // carries that value and freq, and NULL everywhere else, the model name included.
  Row sent = row_;
  for (int i = 0; i < kInventoryColumns; ++i) {
    const size_t at = static_cast<size_t>(i);
    // The stored text goes through Quoted so that it has the same form as the values in row_.
    if (Quoted(ReadIni(ini_, L"HWInfo", kColumns[i])) == row_[at]) {
      sent[at] = L"NULL";
      continue;
    }
    changed.push_back(i);
    plugin_.Log(4, L"[HWInfo] Update New Devices Info : %s = %s", kColumns[i], row_[at].c_str());
  }
  if (changed.empty()) {
    plugin_.Log(4, L"[HWInfo] No New Devices");
  } else {
    // The loop turns an unchanged freq into NULL, so it has to be set again before sending.
    sent[kFreq] = L"'39'";
    if (!plugin_.Pause(kWaitBeforeSend))
      return;
    // Only the changed columns are written back. After a refusal the run still goes on to the
    // facts, unlike FirstRun.
    if (Send(sent, kInventoryColumns)) {
      for (int i : changed)
        WriteIni(ini_, L"HWInfo", kColumns[i], row_[static_cast<size_t>(i)]);
      plugin_.Log(4, L"[HWInfo] InsertData Result: OK");
    } else {
      plugin_.Log(4, L"[HWInfo] InsertData Result: Fail");
    }
  }
  if (Stopped())
    return;
  SendFact(L"DramInfo", L"'604'", facts_.dram, false);
  SendFact(L"DiskInfo", L"'605'", facts_.disk, false);
  SendFact(L"BootCurrentStatus", L"'610'", facts_.bootStatus, false);
  SendFact(L"BootStatistic", L"'611'", facts_.bootStatistic, false);
}

void Run::SendFact(const wchar_t* section, const wchar_t* freq, const std::wstring& text,
                   bool firstRun) {
  const std::wstring tag = std::wstring(L"[") + section + L"]";
  if (!firstRun) {
    const std::wstring stored = Quoted(ReadIni(ini_, section, L"generic1"));
    if (stored == text) {
      plugin_.Log(4, (tag + L" No New Devices").c_str());
      return;
    }
    WriteIni(ini_, section, L"generic1", text);
    plugin_.Log(4, (tag + L" Update New Devices Info : %s = %s").c_str(), L"generic1",
                text.c_str());
  } else {
    WriteIni(ini_, section, L"generic1", text);
  }
  const bool memory = freq == std::wstring(L"'604'");
  if (!memory && text == L"NULL") {
    plugin_.Log(4, (tag + L" No information").c_str());
    return;
  }
  const bool bootStatus = freq == std::wstring(L"'610'");
  const bool bootStatistic = freq == std::wstring(L"'611'");
  if (!firstRun && (bootStatus || bootStatistic)) {
    const std::wstring last = ReadIni(ini_, section, L"Last_Set_Time");
    if (bootStatistic)
      WriteIni(ini_, section, L"Temporary_Times", std::to_wstring(facts_.biosRecoveryCount));
    if (!BootRowDue(bootStatus ? BootRow::kStatus : BootRow::kStatistic, last, now_))
      return;
  }
  if (Send(FactRow(freq, text), kAllColumns)) {
    if (bootStatus || bootStatistic)
      WriteIni(ini_, section, L"Last_Set_Time", std::to_wstring(now_));
    if (bootStatistic && firstRun)
      WriteIni(ini_, section, L"Last_Count", std::to_wstring(facts_.biosRecoveryCount));
    plugin_.Log(4, (tag + L" InsertData Result: OK").c_str());
  } else {
    WriteIni(ini_, section, L"generic1", L"NULL");
    plugin_.Log(4, (tag + L" InsertData Result: Fail").c_str());
  }
}

}  // namespace

// The Run is a temporary that lives until Collect returns, so nothing but the ini file and the
// registry carries over to the next call from here.
void CollectInventory(CHwInventoryPlugin& plugin) {
  Run(plugin).Collect();
}

}  // namespace inventory
