// What the BIOS holds after the machine description: values and item buffers written through the
// service, kept in <root>/acpi/state.json so that every process of the machine sees them (see
// statefile/state_file.h for its locking, its reading once per change and a damaged file).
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
  // The host path of <root>/acpi, made when missing.
  static std::string Folder();
};

}  // namespace acpi_service
