// The exports that report one WMI fact as text: processor, graphics, BIOS and board names, and
// the memory modules' maker, clock and total capacity.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "BoundedText.h"
#include "HwInfoLog.h"
#include "PanelHwInfo.h"
#include "Rounding.h"
#include "WmiInfo.h"
#include "kovo/export.h"
#include "kvlog/bounded_text.h"
#include "win32.h"

namespace panel_hw_info {
namespace {

// The joined module values of the DRAM exports are gathered in a buffer of this size.
constexpr size_t kModuleTextSize = 260;

struct NamedQuery {
  const char* name;
  const char* query;
  const wchar_t* property;
};

void ReportNamed(char* out, const NamedQuery& fact) {
  Log("[%s] %s Start", fact.name, fact.name);
  GetWMIInfo(out, kCallerTextBufferSize, fact.query, fact.property);
  std::string text = TextOf(out, kCallerTextBufferSize);
  Log("%s = %s", fact.name, text.c_str());
  Log("[%s] %s End", fact.name, fact.name);
}

// The joined values of one property of every memory module; empty when WMI gives nothing.
std::string ModuleValues(const wchar_t* property) {
  char joined[kModuleTextSize] = {};
  if (GetWMIInfo(joined, sizeof(joined), "SELECT * FROM Win32_PhysicalMemory", property) == nullptr)
    return {};
  return TextOf(joined, sizeof(joined));
}

// The first non-empty element of the first 99 characters.
std::string FirstElement(const std::string& joined) {
  std::string head = joined.substr(0, kMaxWmiValueLength);
  size_t start = head.find_first_not_of(',');
  if (start == std::string::npos)
    return {};
  size_t end = head.find(',', start);
  return head.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

int ReportFirstModule(char* out, const wchar_t* property, const char* tag, const char* name) {
  Log("[%s] %s Start", tag, name);
  std::string joined = ModuleValues(property);
  Log("[%s] %s = %s", tag, name, joined.c_str());
  const int written =
      static_cast<int>(kvlog::CopyBounded(out, kCallerTextBufferSize, FirstElement(joined)));
  Log("[%s] %s End", tag, name);
  return written;
}

// Bytes as decimal text; anything else counts as 0, and the sum saturates.
uint64_t SumOfElements(const std::string& joined) {
  uint64_t sum = 0;
  size_t start = 0;
  while (start <= joined.size()) {
    size_t end = joined.find(',', start);
    std::string element =
        joined.substr(start, end == std::string::npos ? std::string::npos : end - start);
    char* stop = nullptr;
    unsigned long long value = std::strtoull(element.c_str(), &stop, 10);
    if (!element.empty() && element[0] != '-' && stop != element.c_str())
      sum = value > UINT64_MAX - sum ? UINT64_MAX : sum + value;
    if (end == std::string::npos)
      break;
    start = end + 1;
  }
  return sum;
}

double ScaledCapacity(uint64_t bytes) {
  double value = static_cast<double>(bytes);
  if (bytes < 1024ull)
    return value;
  if (bytes < (1ull << 20))
    return value / 1024.0;
  if (bytes < (1ull << 30))
    return value / static_cast<double>(1ull << 20);
  return value / static_cast<double>(1ull << 30);
}

}  // namespace
}  // namespace panel_hw_info

using namespace panel_hw_info;

KOVO_EXPORT_C void GetCPUName(char* out) {
  ReportNamed(out, {"GetCPUName", "SELECT * FROM Win32_Processor", L"Name"});
}

KOVO_EXPORT_C void GetGPUName(char* out) {
  ReportNamed(out, {"GetGPUName", "SELECT * FROM Win32_VideoController", L"Name"});
}

KOVO_EXPORT_C void GetBIOSVersion(char* out) {
  ReportNamed(out, {"GetBIOSVersion", "SELECT * FROM Win32_BIOS", L"smbiosbiosversion"});
}

KOVO_EXPORT_C void GetModelName(char* out) {
  ReportNamed(out, {"GetModelName", "SELECT * FROM Win32_BaseBoard", L"Product"});
}

KOVO_EXPORT_C int GetDRAMMfr(char* out) {
  return ReportFirstModule(out, L"Manufacturer", "DramVendorProbe", "GetDRAMManufacturer");
}

KOVO_EXPORT_C int GetDRAMClock(char* out) {
  return ReportFirstModule(out, L"ConfiguredClockSpeed", "GetDRAMSpeed", "GetDRAMSpeed");
}

KOVO_EXPORT_C int GetDRAMCapacity(char* out) {
  Log("[GetDIMMCapacity] GetDIMMCapacity Start");
  std::string joined = ModuleValues(L"Capacity");
  double capacity = RoundToWhole(ScaledCapacity(SumOfElements(joined)));
  char number[64] = {};
  sprintf_s(number, sizeof(number), "%.1lf", capacity);
  Log("[GetDIMMCapacity] GetDIMMCapacity = %s", joined.c_str());
  Log("[GetDIMMCapacity] GetDIMMCapacity End");
  return static_cast<int>(kvlog::CopyBounded(out, kCallerTextBufferSize, number));
}
