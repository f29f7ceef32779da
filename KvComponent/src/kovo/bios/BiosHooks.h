// FAN replaces some BIOS items by items computed in software and routes every item value through
// a dispatch that knows them. The BIOS item classes reach that code only through these hooks, so
// they build without it; with no hooks installed, values go straight to the ACPI service and
// items stay as the service describes them.
#pragma once

#include <cstdint>
#include <memory>

#include "BiosInterface.h"

#if defined(KOVO_BIOS_VARIANT_FAN)

class IBiosValueDispatch {
 public:
  virtual int SetValue(uint32_t id, int value, int flag) = 0;
  virtual bool GetValue(uint32_t id, int* value) = 0;

 protected:
  ~IBiosValueDispatch() = default;
};

// Called by the item cache for each number or composite item it creates, after Init. Each hook
// takes the new item and returns the item to keep in its place: the same one, or a software item
// (new, or one it handed out before). The cache owns whatever it keeps; an item it already holds
// is not taken twice.
class IBiosItemCreationHooks {
 public:
  virtual BiosItemW* OnNumberItemCreated(std::unique_ptr<BiosNumberItemW> item) = 0;
  virtual BiosItemW* OnCompositeItemCreated(
      std::unique_ptr<BasicBiosCompositedItem<wchar_t>> item) = 0;

 protected:
  ~IBiosItemCreationHooks() = default;
};

// Null restores the plain ACPI calls. The hooks must outlive their use.
void SetBiosValueDispatch(IBiosValueDispatch* dispatch);
void SetBiosItemCreationHooks(IBiosItemCreationHooks* hooks);
IBiosItemCreationHooks* GetBiosItemCreationHooks();

// The plain value calls, for a dispatch to use for the ids it leaves alone: AcpiSetItem's result,
// and AcpiGetItem's result's bit 0.
int AcpiSetValue(uint32_t id, int value, int flag);
bool AcpiGetValue(uint32_t id, int* value);

#endif
