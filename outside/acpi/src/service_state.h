// What the BIOS holds after the machine description: values and item buffers written through the
// service, kept in <root>/acpi/state.json so that every process of the machine sees them. Readers
// take a shared lock and writers an exclusive one on <root>/acpi/state.lock; a writer replaces the
// file atomically, so a reader never sees half of it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace acpi_service {

class ServiceState {
 public:
  static std::optional<uint32_t> ReadValue(uint32_t id);
  static void WriteValue(uint32_t id, uint32_t value);
  static std::optional<std::string> ReadBuffer(uint32_t id, uint32_t argument);
  static void WriteBuffer(uint32_t id, uint32_t argument, const std::string& bytes);
};

}  // namespace acpi_service
