/*
 * Serialises a builder's fields into the binary description records that the item classes parse.
 * Each Write method feeds the fields in a fixed order to a RecordWriter, which collects them in
 * memory, and Finish copies the record out only once it is complete and known to fit. A failure on
 * the way therefore leaves the caller's buffer untouched.
 */
#include "VirtualItemBuilder.h"

#if !defined(KOVO_BIOS_VARIANT_BOARDDESK)

#include <cstring>

#include "win32.h"

namespace {

// Builds a record of an 8-byte header followed by fields, all little-endian. The header holds the
// total size and the field count, and stays zero until Finish knows both. A field is a 16-bit
// type, a 16-bit length, the data and a 32-bit zero.
class RecordWriter {
 public:
  RecordWriter() : bytes_(8, 0) {}
  // Type 0 with 4 data bytes, 12 bytes in all.
  void Number(uint32_t value) {
    Put16(0);
    Put16(4);
    Put32(value);
    Put32(0);
    ++count_;
  }
  // The length counts the terminator, so the longest text is 65534 bytes. Data shorter than 4
  // bytes is padded to 4 without changing the length: "AB" has length 3 and one pad byte. Longer
  // texts get no padding, so later fields may be unaligned.
  bool Text(const std::string& text) {
    if (text.size() + 1 > 0xFFFF)
      return false;
    uint16_t length = static_cast<uint16_t>(text.size() + 1);
    Put16(1);
    Put16(length);
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    bytes_.push_back(0);
    for (uint16_t i = length; i < 4; ++i)
      bytes_.push_back(0);
    Put32(0);
    ++count_;
    return true;
  }
  bool Finish(uint8_t* buffer, uint32_t capacity, uint32_t* size) {
    if (buffer == nullptr || size == nullptr || bytes_.size() > capacity)
      return false;
    // The total includes the header. A boolean record named "virtual item" takes 8 + 12 + 21 + 12
    // + 12 = 65 bytes and counts 4 fields.
    uint32_t total = static_cast<uint32_t>(bytes_.size());
    Store32(0, total);
    Store32(4, count_);
    memcpy(buffer, bytes_.data(), bytes_.size());
    *size = total;
    return true;
  }

 private:
  void Put16(uint16_t value) {
    bytes_.push_back(static_cast<uint8_t>(value));
    bytes_.push_back(static_cast<uint8_t>(value >> 8));
  }
  void Put32(uint32_t value) {
    for (int i = 0; i < 4; ++i)
      bytes_.push_back(static_cast<uint8_t>(value >> (8 * i)));
  }
  void Store32(size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i)
      bytes_[offset + i] = static_cast<uint8_t>(value >> (8 * i));
  }
  std::vector<uint8_t> bytes_;
  uint32_t count_ = 0;
};

}  // namespace

// Also empties the choices and extra strings, which otherwise pile up when a builder is used for
// several items.
void VirtualItemBuilderBase::Reset() {
  *this = VirtualItemBuilderBase();
}

void VirtualItemBuilderBase::SetNumber(uint32_t minimum, uint32_t increment, uint32_t entries) {
  m_minimum = minimum;
  m_increment = increment;
  m_entries = entries;
}

bool VirtualItemBuilderBase::WriteBoolean(uint8_t* buffer, uint32_t capacity,
                                          uint32_t* size) const {
  RecordWriter writer;
  writer.Number(m_id);
  if (!writer.Text(m_name))
    return false;
  writer.Number(m_flag);
  writer.Number(m_default);
  return writer.Finish(buffer, capacity, size);
}

bool VirtualItemBuilderBase::WriteString(uint8_t* buffer, uint32_t capacity, uint32_t* size) const {
  RecordWriter writer;
  writer.Number(m_id);
  if (!writer.Text(m_name))
    return false;
  writer.Number(m_flag);
  writer.Number(m_default);
  // The count comes before the texts, so a reader knows how many fields follow.
  writer.Number(static_cast<uint32_t>(m_choices.size()));
  for (const std::string& choice : m_choices) {
    if (!writer.Text(choice))
      return false;
  }
  return writer.Finish(buffer, capacity, size);
}

bool VirtualItemBuilderBase::WriteNumber(uint8_t* buffer, uint32_t capacity, uint32_t* size) const {
  RecordWriter writer;
  writer.Number(m_id);
  if (!writer.Text(m_name))
    return false;
  writer.Number(m_flag);
  writer.Number(m_default);
  writer.Number(m_minimum);
  writer.Number(m_increment);
  writer.Number(m_entries);
  // Tests bits 23-20 of the id: 0x12800003 gives 8. For other ids the count and the extra strings
  // are left out, even if some were added.
  if (((m_id >> 20) & 0xF) == 8) {
    writer.Number(static_cast<uint32_t>(m_extraStrings.size()));
    for (const std::string& text : m_extraStrings) {
      if (!writer.Text(text))
        return false;
    }
  }
  return writer.Finish(buffer, capacity, size);
}

// A null, empty or unconvertible name leaves an empty name, not the default one.
void VirtualItemBuilder<wchar_t>::SetName(const wchar_t* name) {
  m_name.clear();
  if (name == nullptr || *name == 0)
    return;
  int length = WideCharToMultiByte(CP_ACP, 0, name, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 0)
    return;
  std::string converted(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_ACP, 0, name, -1, converted.data(), length, nullptr, nullptr);
  // The measured length includes the terminator, which must not stay inside the string: Text adds
  // its own.
  converted.resize(strnlen(converted.c_str(), converted.size()));
  m_name = converted;
}

// The name, choices and extra strings keep their earlier values.
void VirtualItemBuilder<wchar_t>::SetNumberConfig(uint32_t id, uint32_t minimum, uint32_t step,
                                                  uint32_t entries, uint32_t flag,
                                                  uint32_t defaultValue) {
  m_id = id;
  m_minimum = minimum;
  m_increment = step;
  m_entries = entries;
  m_flag = flag;
  m_default = defaultValue;
}

#endif
