/*
 * Picks the item class from the kind in the id, parses the record into it and returns an owning
 * raw pointer, after the creation hooks, if installed, have had their say on number and composite
 * items.
 */
#include "BiosItemFactory.h"

#include "BiosHooks.h"

BiosItemW* CreateBiosItem(uint32_t id, const uint8_t* record, uint32_t size) {
  switch (BiosItemKind(id)) {
    case kBiosKindString: {
      auto* item = new BiosStringItemW;
      // Init's result is not used: a malformed record still yields an item, holding what was read
      // before the failing step.
      item->Init(record, size);
      return item;
    }
    case kBiosKindBoolean: {
      auto* item = new BiosBooleanItemW;
      item->Init(record, size);
      return item;
    }
    case kBiosKindComposite: {
      auto item = std::make_unique<BasicBiosCompositedItem<wchar_t>>();
      item->Init(record, size);
#if defined(KOVO_BIOS_VARIANT_FAN)
      if (IBiosItemCreationHooks* hooks = GetBiosItemCreationHooks())
        return hooks->OnCompositeItemCreated(std::move(item));
#endif
      return item.release();
    }
    default: {
      auto item = std::make_unique<BiosNumberItemW>();
      item->Init(record, size);
#if defined(KOVO_BIOS_VARIANT_FAN)
      if (IBiosItemCreationHooks* hooks = GetBiosItemCreationHooks())
        return hooks->OnNumberItemCreated(std::move(item));
#endif
      return item.release();
    }
  }
}
