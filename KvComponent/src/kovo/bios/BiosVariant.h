// The three deliverables that carry the BIOS item classes compile them differently; one of
// KOVO_BIOS_VARIANT_FAN, KOVO_BIOS_VARIANT_BOARDDESK or KOVO_BIOS_VARIANT_SMARTTUNE is defined
// for each copy (the kvbios_fan, kvbios_boarddesk and kvbios_smarttune libraries), and the
// differences are read from BiosVariant wherever they matter.
#pragma once

#if defined(KOVO_BIOS_VARIANT_FAN) + defined(KOVO_BIOS_VARIANT_BOARDDESK) + \
        defined(KOVO_BIOS_VARIANT_SMARTTUNE) !=                             \
    1
#error "define exactly one KOVO_BIOS_VARIANT_* for this copy of the BIOS item classes"
#endif

struct BiosVariant {
#if defined(KOVO_BIOS_VARIANT_FAN)
  static constexpr const char* kName = "FAN";
  static constexpr bool kIsFan = true;
  static constexpr bool kIsBoardDesk = false;
#elif defined(KOVO_BIOS_VARIANT_BOARDDESK)
  static constexpr const char* kName = "BoardDesk";
  static constexpr bool kIsFan = false;
  static constexpr bool kIsBoardDesk = true;
#else
  static constexpr const char* kName = "SmartTuneLib";
  static constexpr bool kIsFan = false;
  static constexpr bool kIsBoardDesk = false;
#endif
  // Items read and write their composite data blocks (no such slots in BoardDesk's copy).
  static constexpr bool kItemBuffers = !kIsBoardDesk;
  // Group walks may use the service's item collection, found through the probe class; BoardDesk
  // always walks with iAcpiGGrp and iAcpiCallMethod.
  static constexpr bool kCollectionStrategy = !kIsBoardDesk;
  // Only FAN replaces some items by software items and routes values through a dispatch.
  static constexpr bool kSoftwareItemHooks = kIsFan;
  // BoardDesk reads a 24-bit mantissa below -10000 as the unsigned number.
  static constexpr bool kLargeNegativeMantissaIsUnsigned = kIsBoardDesk;
  // BoardDesk divides by 10 for each negative power where the others multiply by 0.1.
  static constexpr bool kScaleByDivision = kIsBoardDesk;
};
