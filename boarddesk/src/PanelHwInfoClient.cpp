#include "PanelHwInfoClient.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <vector>

#include "FileLog.h"
#include "PluginPaths.h"
#include "SignedLibrary.h"
#include "frame/kovo_value_set.h"

namespace boarddesk {
namespace {

// Load, bind, call, free: the steps every loader shares. `call` runs only with the export bound.
template <typename Function, typename Call>
void WithExport(const char* exportName, Call call) {
  const std::wstring path = PluginFile(L"PanelHwInfo.dll");
  FileLog("[HWInfo] szPath: %ls", path.c_str());
  auto library = std::make_unique<SignedLibrary>(path);
  FileLog("[HWInfo] PanelHwInfo.dll LoadLibraryEx Finish");
  if (!library->loaded())
    FileLog("PanelHwInfo.dll not found");
  const Function function = library->Get<Function>(exportName);
  FileLog("[HWInfo] PanelHwInfo.dll GetProcAddress Finish");
  if (function == nullptr)
    FileLog("%s Function not found", exportName);
  try {
    // An exception from the call is logged and goes no further, so callers see only what they had
    // preset or what was written before it.
    if (function != nullptr)
      call(function);
  } catch (const std::exception& error) {
    const std::wstring message = plat::FromUtf8(error.what());
    FileLog("[%hs] %s loadDll Function Fail =  %ls", exportName, exportName, message.c_str());
  }
  FileLog("[HWInfo] PanelHwInfo.dll Get Info Finish");
  if (library->loaded()) {
    // Freed here rather than at the end of the scope, so that the next log line is true when it is
    // written. Nothing the export returned may point into the library after this.
    library.reset();
    FileLog("[HWInfo] PanelHwInfo.dll FreeLibrary Finish");
  }
}

// The exports that answer a count: loaded, called with `argument`, logged; 0 when not called.
template <typename Function, typename Argument>
int32_t CountLoader(const char* exportName, Argument* argument) {
  int32_t result = 0;
  WithExport<Function>(exportName, [&](Function get) { result = get(argument); });
  FileLog("[HWInfo] %s: %d", exportName, result);
  return result;
}

// PanelHwInfo's texts as UTF-16, one unit per byte: what it writes is plain ASCII from WMI and
// SMBIOS, and a byte above 127 then stands for its Latin-1 character rather than a broken text.
std::wstring Widened(const char* text) {
  std::wstring wide;
  // The cast through unsigned char keeps a byte such as 0xE9 at U+00E9; a signed char would be
  // sign-extended to 0xFFE9.
  for (const char* p = text; *p != '\0'; ++p)
    wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*p)));
  return wide;
}

// The trailing () zeroes the array, which makes the text empty when a loader never gets to its
// call.
struct TextBuffer {
  std::unique_ptr<char[]> bytes{new char[kPanelTextBufferSize]()};
  char* get() { return bytes.get(); }
};

}  // namespace

int32_t HWInfoGetDiskUsage(panel_hw_info::DiskUsageEntry* entries) {
  return CountLoader<GetDiskUsageFunction>("GetDiskUsage", entries);
}

int32_t HWInfoGetMemoryUsage(double* values) {
  return CountLoader<GetMemoryUsageFunction>("GetMemoryUsage", values);
}

void HWInfoGetText(const char* exportName, char* text) {
  WithExport<GetTextFunction>(exportName, [text](GetTextFunction get) { get(text); });
  text[kPanelTextBufferSize - 1] = '\0';
  FileLog("[HWInfo] %s: %s", exportName, text);
}

std::string ProductLine() {
  TextBuffer text;
  HWInfoGetText("GetProductLine", text.get());
  return text.get();
}

// Exact comparison: "motherboard" or a trailing space already gives false.
bool IsMotherboard(const std::string& productLine) {
  return productLine == "Motherboard";
}

void GetHWInfo(KovoValueSet* out) {
  // Each fact is paired with its own key by name.
  static constexpr struct {
    const char* key;
    const char* exportName;
  } kFacts[] = {
      {"CPUName", "GetCPUName"},           {"GPUName", "GetGPUName"},
      {"ModelName", "GetModelName"},       {"BIOSVersion", "GetBIOSVersion"},
      {"DRAMMfr", "GetDRAMMfr"},           {"DRAMClock", "GetDRAMClock"},
      {"DRAMCapacity", "GetDRAMCapacity"}, {"ProductLine", "GetProductLine"},
      {"ProductSKU", "GetProductSKU"},     {"SubBrand", "GetSubBrand"},
  };
  for (const auto& fact : kFacts) {
    TextBuffer text;
    HWInfoGetText(fact.exportName, text.get());
    out->SetWString(fact.key, Widened(text.get()));
  }
}

bool GetMBSupport(KovoValueSet* out) {
  const std::string productLine = ProductLine();
  FileLog("ProductLine = %s", productLine.c_str());
  const bool supported = IsMotherboard(productLine);
  out->SetBool("MBSupport", supported);
  return supported;
}

// Only the second pair of calls supplies values; the first pair passes no buffer and its results
// are dropped.
void GetHardwareUsage(KovoValueSet* out) {
  HWInfoGetMemoryUsage(nullptr);
  HWInfoGetDiskUsage(nullptr);
  // Room for every drive letter: a drive that appears between two loads cannot overflow it.
  std::vector<panel_hw_info::DiskUsageEntry> drives(panel_hw_info::kMaxLogicalDrives);
  const int32_t driveCount = HWInfoGetDiskUsage(drives.data());
  double memory[3] = {0, 0, 0};
  const int32_t memoryResult = HWInfoGetMemoryUsage(memory);
  // The count comes from the library, so it is held within the vector: -3 becomes 0 and shows no
  // drive, and a count above kMaxLogicalDrives is cut to that size.
  const int32_t shown =
      std::min<int32_t>(std::max<int32_t>(driveCount, 0), panel_hw_info::kMaxLogicalDrives);
  for (int32_t i = 0; i < shown; ++i) {
    const panel_hw_info::DiskUsageEntry& drive = drives[static_cast<size_t>(i)];
    // Only the low byte of each of the first two name units is kept: 0x0043 and 0x003A give "Disc
    // (C:)".
    std::string key = "Disc (";
    key += static_cast<char>(drive.name[0] & 0xFF);
    key += static_cast<char>(drive.name[1] & 0xFF);
    key += ")";
    out->SetDouble(key, drive.usedPercent);
  }
  // Without the memory values there is no load to tell; a made-up 0 would read as an idle machine.
  if (memoryResult != 0)
    out->SetDouble("MemoryUsage", memory[2]);
}

}  // namespace boarddesk
