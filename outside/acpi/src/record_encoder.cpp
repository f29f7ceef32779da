/*
 * Turns numbers and texts into the byte records that describe BIOS items, groups and the board.
 * The three Encode functions each fill a fresh RecordEncoder, which collects the encoded arguments
 * and counts them, and Finish then puts the size and count in front. Arguments carry no names, so
 * a reader finds a field by its position and the order of the Add calls is part of the format.
 */
#include "record_encoder.h"

namespace acpi_service {
namespace {

// Lowest byte first, whatever the host's byte order: 0x02080001 in 4 bytes becomes 1, 0, 8, 2.
void AppendLe(std::string* out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i)
    out->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

// Takes 12 bytes: tag 0, length 4, the value and four zero bytes, so 77 gives 0 0 4 0 77 0 0 0 0 0
// 0 0.
void RecordEncoder::AddNumber(uint32_t value) {
  AppendLe(&arguments_, 0, 2);
  AppendLe(&arguments_, 4, 2);
  AppendLe(&arguments_, value, 4);
  arguments_.append(4, '\0');
  ++count_;
}

void RecordEncoder::AddText(const std::string& text) {
  // Texts longer than a length field can say are cut; the description's author sees it in kvbios.
  std::string data = text.substr(0, 0xFFFE);
  // The length counts the NUL; the cut above keeps it at 65535 or less, which still fits two
  // bytes.
  uint32_t length = static_cast<uint32_t>(data.size() + 1);
  AppendLe(&arguments_, 1, 2);
  AppendLe(&arguments_, length, 2);
  arguments_ += data;
  arguments_.push_back('\0');
  // The data area is at least 4 bytes, but the length field keeps the true size: an empty text
  // says 1 and is followed by three extra zeros.
  if (length < 4)
    arguments_.append(4 - length, '\0');
  arguments_.append(4, '\0');
  ++count_;
}

std::string RecordEncoder::Finish() const {
  std::string record;
  // The size includes its own 8 header bytes, so a record with one number says 20.
  AppendLe(&record, static_cast<uint32_t>(8 + arguments_.size()), 4);
  AppendLe(&record, count_, 4);
  return record + arguments_;
}

std::string EncodeItemRecord(const BiosItem& item) {
  // A raw record from the description replaces the whole encoding; the item's other fields are
  // then not looked at.
  if (item.rawRecord)
    return *item.rawRecord;
  RecordEncoder encoder;
  encoder.AddNumber(item.id);
  encoder.AddText(item.name);
  encoder.AddNumber(item.flag);
  encoder.AddNumber(item.defaultValue);
  switch (item.kind) {
    case ItemKind::Boolean:
      break;
    case ItemKind::String:
      encoder.AddNumber(static_cast<uint32_t>(item.choices.size()));
      for (const std::string& choice : item.choices)
        encoder.AddText(choice);
      break;
    case ItemKind::Number:
    case ItemKind::Composite:
      encoder.AddNumber(item.minimum);
      encoder.AddNumber(item.increment);
      encoder.AddNumber(item.entries);
      // The count is written only when there are strings, so without them the record ends at the
      // entries.
      if (!item.extraStrings.empty()) {
        encoder.AddNumber(static_cast<uint32_t>(item.extraStrings.size()));
        for (const std::string& text : item.extraStrings)
          encoder.AddText(text);
      }
      break;
  }
  return encoder.Finish();
}

std::string EncodeGroupList(const BiosGroup& group) {
  RecordEncoder encoder;
  for (const BiosItem& item : group.items)
    encoder.AddNumber(item.method);
  return encoder.Finish();
}

std::string EncodeArgumentList(const nlohmann::json& arguments) {
  RecordEncoder encoder;
  for (const nlohmann::json& argument : arguments) {
    // Negative numbers, fractions and values above 32 bits fall through to the throw instead of
    // being narrowed.
    if (argument.is_string())
      encoder.AddText(argument.get<std::string>());
    else if (argument.is_number_unsigned() && argument.get<uint64_t>() <= UINT32_MAX)
      encoder.AddNumber(argument.get<uint32_t>());
    else
      throw DescriptionError("acpi: \"boardInfo\" holds numbers (0 to 4294967295) and texts");
  }
  return encoder.Finish();
}

}  // namespace acpi_service
