// BIOS setup items: the description record that the ACPI service delivers for an item, turned
// into an object that knows the item's name, kind, default, choices and how to turn a choice
// index into a number, a fraction or a text, and that reads and writes the item's current value.
//
// Item id: group << 24 | attribute << 16 | index. The attribute's low nibble is the kind (7
// boolean, 8 string, 13 composite, any other a number item); a high nibble of 8 marks a number
// item whose record carries extra strings (named choices before the numeric ones).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "BiosVariant.h"
#include "board/ArgumentRecord.h"

inline constexpr int kBiosKindBoolean = 7;
inline constexpr int kBiosKindString = 8;
inline constexpr int kBiosKindComposite = 13;

inline int BiosItemKind(uint32_t id) {
  return static_cast<int>((id >> 16) & 0xF);
}
inline uint32_t BiosItemCacheKey(uint32_t id) {
  return id & 0xFF00FFFF;
}

template <typename Ch>
class BasicBiosItem {
 public:
  using Text = std::basic_string<Ch>;

  BasicBiosItem() = default;
  BasicBiosItem(const BasicBiosItem&) = delete;
  BasicBiosItem& operator=(const BasicBiosItem&) = delete;

  // The virtual operations keep the slot order of this deliverable's copy.
  virtual ~BasicBiosItem() = default;
  virtual int GetEntryCount() const { return 0; }
  virtual int GetDefaultValue() const = 0;
  virtual bool HasExtraStrings() const { return ((m_id >> 20) & 0xF) == 8; }
#if defined(KOVO_BIOS_VARIANT_FAN)
  virtual bool SetValue(int value);
  virtual int SetValue(int value, int flag);
#else
  virtual int SetValue(int value, int flag);
  virtual bool SetValue(int value);
#endif
  virtual bool GetValue(int* value);
#if !defined(KOVO_BIOS_VARIANT_BOARDDESK)
  virtual bool GetItemBuffer(uint32_t argument, void* buffer, uint32_t* size);
  virtual bool SetItemBuffer(uint32_t argument, void* buffer, uint32_t* size);
#endif
  virtual void IndexToRational(int index, int* numerator, int* denominator);
  virtual double IndexToValue(int index);
  virtual Text IndexToString(int index);
  virtual bool ParseArguments(ArgumentRecordReader& cursor, int& remaining);

  // Copies the record and reads it; false when the copy cannot be made, the record has fewer than
  // 3 arguments or does not parse. What was read before a failing step stays.
  bool Init(const void* record, uint32_t size);
  uint32_t GetId() const {
    return m_id;
  }
  Text GetName() const;
  uint32_t GetFlag() const {
    return m_flag;
  }

 protected:
  // The message box of an operation that this kind of item does not offer.
  void Refuse(const char* operation) const;

  std::unique_ptr<uint8_t[]> m_record;
  uint32_t m_recordSize = 0;
  uint32_t m_id = 0;
  const char* m_name = nullptr;  // inside m_record
  uint32_t m_flag = 0;
};

template <typename Ch>
class BasicBiosNumberItem : public BasicBiosItem<Ch> {
 public:
  using typename BasicBiosItem<Ch>::Text;
  ~BasicBiosNumberItem() override { m_exStrs.clear(); }
  int GetEntryCount() const override { return m_entryCount; }
  int GetDefaultValue() const override { return m_default; }
  void IndexToRational(int index, int* numerator, int* denominator) override;
  double IndexToValue(int index) override;
  Text IndexToString(int index) override;
  bool ParseArguments(ArgumentRecordReader& cursor, int& remaining) override;

  uint32_t GetMinimum() const { return m_minimum; }
  uint32_t GetIncrement() const { return m_increment; }
  int GetExtraStringCount() const { return static_cast<int>(m_exStrs.size()); }

 protected:
  std::vector<const char*> m_exStrs;  // inside the owned record
  int m_entryCount = 0;               // Entries + the extra strings
  uint32_t m_increment = 0;
  uint32_t m_minimum = 0;
  int m_default = 0;
};

template <typename Ch>
class BasicBiosStringItem : public BasicBiosItem<Ch> {
 public:
  using typename BasicBiosItem<Ch>::Text;
  ~BasicBiosStringItem() override { m_strs.clear(); }
  int GetEntryCount() const override { return m_count; }
  int GetDefaultValue() const override { return m_default; }
  Text IndexToString(int index) override;
  bool ParseArguments(ArgumentRecordReader& cursor, int& remaining) override;

 protected:
  int m_count = 0;
  std::vector<const char*> m_strs;  // inside the owned record
  int m_default = 0;
};

template <typename Ch>
class BasicBiosBooleanItem : public BasicBiosItem<Ch> {
 public:
  int GetDefaultValue() const override { return m_default; }
  bool ParseArguments(ArgumentRecordReader& cursor, int& remaining) override;

 protected:
  int m_default = 0;
};

// A number item whose value is read and written only through its item buffers.
template <typename Ch>
class BasicBiosCompositedItem : public BasicBiosNumberItem<Ch> {
 public:
#if defined(KOVO_BIOS_VARIANT_FAN)
  bool SetValue(int) override {
    return false;
  }
  int SetValue(int, int) override {
    return -1;
  }
#else
  int SetValue(int, int) override {
    return -1;
  }
  bool SetValue(int) override {
    return false;
  }
#endif
  bool GetValue(int*) override {
    return false;
  }
};

typedef BasicBiosItem<wchar_t> BiosItemW;
typedef BasicBiosNumberItem<wchar_t> BiosNumberItemW;
typedef BasicBiosStringItem<wchar_t> BiosStringItemW;
typedef BasicBiosBooleanItem<wchar_t> BiosBooleanItemW;

// A text of a record (ANSI code page) as wide text.
std::wstring AnsiToWide(const char* text);
