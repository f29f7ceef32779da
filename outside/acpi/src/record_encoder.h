// The service's own writer of argument records: the description records of items, the group
// lists and the board record, laid out byte by byte from the machine description.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bios_description.h"

namespace acpi_service {

class RecordEncoder {
 public:
  void AddNumber(uint32_t value);
  void AddText(const std::string& text);
  // The total size at offset 0, the argument count at offset 4, then the arguments.
  std::string Finish() const;

 private:
  std::string arguments_;
  uint32_t count_ = 0;
};

std::string EncodeItemRecord(const BiosItem& item);
std::string EncodeGroupList(const BiosGroup& group);
// Numbers and texts in the order given; throws DescriptionError for anything else.
std::string EncodeArgumentList(const nlohmann::json& arguments);

}  // namespace acpi_service
