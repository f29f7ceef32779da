#include "BiosItemManager.h"

#include <cstring>

#include "BiosAcpi.h"
#include "BiosGroupTraverser.h"
#include "BiosItemFactory.h"

BiosItemManager* BiosItemManager::GetInstance() {
  static BiosItemManager manager;
  return &manager;
}

BiosItemW* BiosItemManager::GetItem(uint32_t group, uint32_t index) {
  std::lock_guard lock(m_lock);
  if (m_groups.find(group) == m_groups.end())
    WalkGroup(group);
  auto found = m_items.find((group & 0xFF) << 24 | (index & 0xFFFF));
  return found == m_items.end() ? nullptr : found->second.get();
}

void BiosItemManager::GetGroupItemIds(uint32_t group, std::vector<uint32_t>& ids) {
  std::lock_guard lock(m_lock);
  ids.clear();
  if (m_groups.find(group) == m_groups.end())
    WalkGroup(group);
  ids = m_groups[group];
}

bool BiosItemManager::Store(BiosItemW* item) {
  if (item == nullptr)
    return false;
  uint32_t key = BiosItemCacheKey(item->GetId());
  auto found = m_items.find(key);
  if (found == m_items.end()) {
    m_items.emplace(key, std::unique_ptr<BiosItemW>(item));
    return true;
  }
  if (found->second.get() != item)
    delete item;
  return false;
}

#if defined(KOVO_BIOS_VARIANT_BOARDDESK)

// BoardDesk walks with the method strategy only, through its own exported functions.
void BiosItemManager::WalkGroup(uint32_t group) {
  std::vector<uint32_t> ids;
  auto groupBuffer = std::make_unique<uint8_t[]>(kAcpiRecordCapacity);
  auto record = std::make_unique<uint8_t[]>(kAcpiRecordCapacity);
  DWORD size = kAcpiRecordCapacity;
  ArgumentRecordReader list;
  if (bios_acpi::GGrp(group, groupBuffer.get(), &size) && list.Open(groupBuffer.get(), size)) {
    uint32_t method;
    for (uint32_t entry = 0; entry < list.DeclaredCount() && list.NextNumber(&method); ++entry) {
      DWORD received = kAcpiRecordCapacity;
      DWORD methodNumber = method;
      ArgumentRecordReader reader;
      uint32_t id;
      // The record buffer is the call's input too: the service never gets the previous record.
      memset(record.get(), 0, kAcpiRecordCapacity);
      if (!bios_acpi::CallMethod(&methodNumber, record.get(), &received) ||
          !reader.Open(record.get(), received) || !reader.NextNumber(&id))
        continue;  // an item whose record cannot be read is skipped
      BiosItemW* item = CreateBiosItem(id, record.get(), received);
      // Every full id is listed, also one whose cache key an earlier item already holds.
      ids.push_back(item->GetId());
      Store(item);
    }
  }
  m_groups[group] = std::move(ids);
}

#else

void BiosItemManager::WalkGroup(uint32_t group) {
  std::vector<uint32_t> ids;
  {
    BiosGroupTraverserW traverser;
    if (traverser.Open(group)) {
      while (!traverser.IsDone()) {
        if (BiosItemW* item = traverser.CreateItem()) {
          // Every full id is listed, also one whose cache key an earlier item already holds.
          ids.push_back(item->GetId());
          Store(item);
        }
        traverser.Next();
      }
    }
  }
  m_groups[group] = std::move(ids);
}

#endif

bool HasBiosItem(uint32_t id) {
  return BiosItemManager::GetInstance()->HasItem(id);
}
