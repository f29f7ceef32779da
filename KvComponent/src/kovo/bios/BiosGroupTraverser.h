// Walks the items of one BIOS group through one of two strategies of the ACPI service: the
// method strategy (iAcpiGGrp lists the group's method numbers, iAcpiCallMethod gives each item's
// record) or, when the service offers it, its item collection ("ItemsOfGroup"), whose items are
// written into records by a VirtualItemBuilder. The strategy is chosen when a traverser is made:
// the collection is used when the probe class can be created.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "BiosInterface.h"
#include "win32.h"

#if !defined(KOVO_BIOS_VARIANT_BOARDDESK)

inline constexpr CLSID kBiosCollectionProbeClass = {
    0xBC50CF2A, 0xE12C, 0x4F18, {0x90, 0xCE, 0x71, 0x4C, 0xC8, 0x60, 0x0C, 0xEE}};
inline constexpr IID kBiosCollectionProbeInterface = {
    0x9535A1FD, 0x296A, 0x4B0C, {0xA3, 0x33, 0xF0, 0xE6, 0xAD, 0xAD, 0xBE, 0x42}};

class GroupInfoTraverser {
 public:
  GroupInfoTraverser() = default;
  GroupInfoTraverser(const GroupInfoTraverser&) = delete;
  GroupInfoTraverser& operator=(const GroupInfoTraverser&) = delete;

  virtual ~GroupInfoTraverser() { GroupInfoTraverser::Close(); }
  virtual bool Open(uint32_t group);
  virtual bool IsOpen() const { return m_groupBuffer != nullptr; }
  virtual void Close();
  virtual bool IsDone() const { return m_entry >= m_count; }
  virtual void Next();
  // Reads the current item's record into `record` (capacity *size on entry, 4096 at every call
  // site); false when there is none or it cannot be read.
  virtual bool ReadItemRecord(uint32_t* id, uint32_t* size, uint8_t* record);

 private:
  std::unique_ptr<uint8_t[]> m_groupBuffer;
  // The method numbers of the group list, read within the bytes the service answered; a list
  // that claims more arguments than it holds ends where its bytes end.
  std::vector<uint32_t> m_methods;
  uint32_t m_count = 0;
  uint32_t m_entry = 0;
};

class GroupKvbItemTraverser : public GroupInfoTraverser {
 public:
  ~GroupKvbItemTraverser() override { GroupKvbItemTraverser::Close(); }
  bool Open(uint32_t group) override;
  bool IsOpen() const override { return static_cast<bool>(m_collection); }
  void Close() override;
  bool IsDone() const override { return !m_collection || m_index >= m_count; }
  void Next() override;
  bool ReadItemRecord(uint32_t* id, uint32_t* size, uint8_t* record) override;

 private:
  ComPtr<IDispatch> m_collection;
  uint32_t m_index = 0;
  uint32_t m_count = 0;
};

template <typename Ch>
class BasicBiosGroupTraverser {
 public:
  BasicBiosGroupTraverser();
  ~BasicBiosGroupTraverser();
  BasicBiosGroupTraverser(const BasicBiosGroupTraverser&) = delete;
  BasicBiosGroupTraverser& operator=(const BasicBiosGroupTraverser&) = delete;

  bool Open(uint32_t group);
  bool IsOpen() const { return m_strategy->IsOpen(); }
  bool IsDone() const { return m_strategy->IsDone(); }
  void Next();
  void Close();
  // The item for the current record, or null when its record could not be read (such an item is
  // skipped rather than made from a stale record). See CreateBiosItem for ownership.
  BiosItemW* CreateItem();
  bool UsesItemCollection() const { return m_usesCollection; }

 private:
  void ReadCurrent();

  std::unique_ptr<GroupInfoTraverser> m_strategy;
  std::unique_ptr<uint8_t[]> m_record;
  uint32_t m_recordSize = 0;
  uint32_t m_id = 0;
  bool m_recordRead = false;
  bool m_usesCollection = false;
};

typedef BasicBiosGroupTraverser<wchar_t> BiosGroupTraverserW;

#endif
