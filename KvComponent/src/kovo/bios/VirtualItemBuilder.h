// Writers of description records for items that do not arrive as records: the items of the
// service's item collection and FAN's software items. A new or reset builder holds id 0, the name
// "virtual item", flag 0, default 0, Minimum 0, Increment 1, Entries 1 and no texts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "BiosVariant.h"

#if !defined(KOVO_BIOS_VARIANT_BOARDDESK)

class VirtualItemBuilderBase {
 public:
  void Reset();
  void SetId(uint32_t id) { m_id = id; }
  void SetFlag(uint32_t flag) { m_flag = flag; }
  void SetDefault(uint32_t value) { m_default = value; }
  // Minimum and Increment are decimal floats, stored as given.
  void SetNumber(uint32_t minimum, uint32_t increment, uint32_t entries);
  void AddChoice(const char* text) { m_choices.push_back(text ? text : ""); }
  void AddExtraString(const char* text) { m_extraStrings.push_back(text ? text : ""); }

  // Each writes the record into `buffer` and its size into *size; false (nothing written) when
  // it does not fit `capacity` or a text is longer than a record can hold.
  bool WriteBoolean(uint8_t* buffer, uint32_t capacity, uint32_t* size) const;
  bool WriteString(uint8_t* buffer, uint32_t capacity, uint32_t* size) const;
  // Adds the extra strings when the id's attribute marks them (high nibble 8).
  bool WriteNumber(uint8_t* buffer, uint32_t capacity, uint32_t* size) const;

 protected:
  uint32_t m_id = 0;
  std::string m_name = "virtual item";
  uint32_t m_flag = 0;
  uint32_t m_default = 0;
  uint32_t m_minimum = 0;
  uint32_t m_increment = 1;
  uint32_t m_entries = 1;
  std::vector<std::string> m_choices;
  std::vector<std::string> m_extraStrings;
};

template <typename Ch>
class VirtualItemBuilder;

template <>
class VirtualItemBuilder<char> : public VirtualItemBuilderBase {
 public:
  void SetName(const char* name) { m_name = name ? name : ""; }
};

template <>
class VirtualItemBuilder<wchar_t> : public VirtualItemBuilderBase {
 public:
  // Stored in the ANSI code page.
  void SetName(const wchar_t* name);
  // All numeric fields at once, from a software item's number configuration.
  void SetNumberConfig(uint32_t id, uint32_t minimum, uint32_t step, uint32_t entries,
                       uint32_t flag, uint32_t defaultValue);
};

#endif
