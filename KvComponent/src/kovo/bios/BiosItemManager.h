// The process-wide cache of BIOS items. Items are fetched a whole group at a time: the first
// request for an item of a group walks that group once, keeps every item under its cache key
// (group << 24 | index; the attribute byte of an asked id plays no part) and remembers the
// group's ids in walk order. A walked group, even one that gave nothing, is never walked again in
// the process; item values are never cached. Safe for use from several threads.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "BiosInterface.h"

class BiosItemManager {
 public:
  static BiosItemManager* GetInstance();

  BiosItemW* GetItem(uint32_t id) { return GetItem(id >> 24, id & 0xFFFF); }
  BiosItemW* GetItem(uint32_t group, uint32_t index);
  bool HasItem(uint32_t id) { return GetItem(id) != nullptr; }
  // The full ids of the group in walk order.
  void GetGroupItemIds(uint32_t group, std::vector<uint32_t>& ids);

  BiosItemManager() = default;
  BiosItemManager(const BiosItemManager&) = delete;
  BiosItemManager& operator=(const BiosItemManager&) = delete;

 private:
  void WalkGroup(uint32_t group);
  // Keeps a new item unless its key is taken (the first item under a key stays, a later one is
  // destroyed); true when the item was added. Null items are ignored.
  bool Store(BiosItemW* item);

  std::recursive_mutex m_lock;  // software-item hooks may ask the cache while a walk runs
  std::map<uint32_t, std::unique_ptr<BiosItemW>> m_items;
  std::map<uint32_t, std::vector<uint32_t>> m_groups;
};

bool HasBiosItem(uint32_t id);
