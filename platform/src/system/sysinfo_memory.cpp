// The memory status of the machine: the "memory" section of the description, or the host's own
// figures when the description gives no total.
#include <sys/sysinfo.h>
#include <memory>

#include <cmath>

#include "plat/machine.h"
#include "win32/sysinfo.h"

namespace {

bool ReadBytes(const nlohmann::json& section, const char* name, ULONGLONG* bytes) {
  auto it = section.find(name);
  if (it == section.end() || !it->is_number_unsigned())
    return false;
  *bytes = it->get<ULONGLONG>();
  return true;
}

// What Windows reports as physical memory: the given total, else the installed total, else the
// sum of the modules.
bool DescribedTotal(const nlohmann::json& memory, ULONGLONG* total) {
  if (ReadBytes(memory, "totalPhysicalBytes", total) || ReadBytes(memory, "totalBytes", total))
    return true;
  auto modules = memory.find("modules");
  if (modules == memory.end() || !modules->is_array() || modules->empty())
    return false;
  ULONGLONG sum = 0;
  for (const auto& module : *modules) {
    ULONGLONG capacity = 0;
    if (module.is_object() && ReadBytes(module, "capacityBytes", &capacity))
      sum += capacity;
  }
  *total = sum;
  return sum != 0;
}

}  // namespace

BOOL GlobalMemoryStatusEx(LPMEMORYSTATUSEX buffer) {
  if (buffer == nullptr || buffer->dwLength != sizeof(MEMORYSTATUSEX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::shared_ptr<const nlohmann::json> sharedDescription = plat::SharedMachineDescription();
  const nlohmann::json& description = *sharedDescription;
  nlohmann::json memory = description.value("memory", nlohmann::json::object());
  if (!memory.is_object())
    memory = nlohmann::json::object();

  ULONGLONG total = 0;
  ULONGLONG available = 0;
  if (DescribedTotal(memory, &total)) {
    // A description without the figure has a machine at half load.
    if (!ReadBytes(memory, "availableBytes", &available) || available > total)
      available = total / 2;
  } else {
    struct sysinfo info;
    if (sysinfo(&info) != 0) {
      SetLastError(ERROR_GEN_FAILURE);
      return FALSE;
    }
    total = static_cast<ULONGLONG>(info.totalram) * info.mem_unit;
    available = static_cast<ULONGLONG>(info.freeram + info.bufferram) * info.mem_unit;
  }

  buffer->dwMemoryLoad =
      total == 0 ? 0
                 : static_cast<DWORD>(std::lround(static_cast<double>(total - available) * 100.0 /
                                                  static_cast<double>(total)));
  buffer->ullTotalPhys = total;
  buffer->ullAvailPhys = available;
  // No page file: the commit limit is the physical memory.
  buffer->ullTotalPageFile = total;
  buffer->ullAvailPageFile = available;
  // The user-mode address space of the process: 2 GB for a 32-bit one, 128 TB for a 64-bit one.
  buffer->ullTotalVirtual = plat::ProcessIs32Bit() ? 0x7FFE0000ull : 0x7FFFFFFE0000ull;
  buffer->ullAvailVirtual = buffer->ullTotalVirtual - 0x10000000ull;
  buffer->ullAvailExtendedVirtual = 0;
  return TRUE;
}
