/*
 * Answers each support question by looking up BIOS items by group and index; for overclocking and
 * PBO the processor's maker counts too, and for Intel overclocking its unlock state. Where the
 * flag word is tested, a set bit 30 makes an item count as not offered. Standard exceptions are
 * logged and turned into false, except for the ACPI question, which is passed straight on.
 */
#include "TuneSupport.h"

#include <cstdint>
#include <exception>

#include "BiosItemManager.h"
#include "CpuUnlock.h"
#include "CpuVendor.h"
#include "SmartTuneAcpi.h"
#include "SmartTuneLog.h"

namespace smarttune {
namespace {

constexpr uint32_t kLockedFlag = 1u << 30;

BiosItemW* Item(uint32_t group, uint32_t index) {
  return BiosItemManager::GetInstance()->GetItem(group, index);
}

bool Exists(uint32_t group, uint32_t index) {
  return Item(group, index) != nullptr;
}

bool ExistsUnlocked(uint32_t group, uint32_t index) {
  BiosItemW* item = Item(group, index);
  return item != nullptr && (item->GetFlag() & kLockedFlag) == 0;
}

}  // namespace

bool isSupportAIFan() {
  try {
    bool result = Exists(4, 0xF01);
    TuneLog(kTag, "isSupportAIFan", "isSupportAIFan, bRet = %s \n", TrueFalse(result));
    return result;
  } catch (const std::exception&) {
    TuneLog(kTag, "isSupportAIFan", "error!! \n");
    return false;
  }
}

bool isSupportCpuTemperature() {
  try {
    bool result = ExistsUnlocked(6, 18);
    TuneLog(kTag, "isSupportCpuTemperature", "isSupportCpuTemperature, bRet = %s \n",
            TrueFalse(result));
    return result;
  } catch (const std::exception&) {
    TuneLog(kTag, "isSupportCpuTemperature", "error!! \n");
    return false;
  }
}

bool IsAIOnlySupported() {
  constexpr const char kName[] = "IsAIOnlySupported";
  try {
    // Kept after the first evaluation, so what that call finds decides the later answers. The list
    // is consulted only when the register test says no. An exception leaves the static unset, and
    // the next call tries again.
    static const bool unlocked = kvio::IsUnlockCpuByMsr() || kvio::IsUnlockCpuByList();
    const bool intel = kvio::IsIntel();
    const bool intelItem = Exists(11, 37);
    // The Intel answer needs this item to be absent: with it, even an unlocked processor gets
    // false.
    const bool noCoreItem = !Exists(6, 0xF02);
    const bool intelPart = intel && intelItem && unlocked && noCoreItem;
    const bool amdItem = ExistsUnlocked(11, 79);
    const bool result = intelPart || (amdItem && kvio::IsAMD());
    TuneLog(kTag, kName, "IsAIOnlySupported, bAmdAiocAvailable = %s, , kvio::IsAMD() = %s \n",
            TrueFalse(amdItem), TrueFalse(kvio::IsAMD()));
    TuneLog(kTag, kName,
            "IsAIOnlySupported, bIsItel = %s, bIsItemSupported = %s, bIsUnlockCPUbyMSR = %s, "
            "bIsItemSupported = %s,  \n",
            TrueFalse(intel), TrueFalse(intelItem), TrueFalse(unlocked), TrueFalse(noCoreItem));
    TuneLog(kTag, kName, "IsAIOnlySupported, bRet = %s \n", TrueFalse(result));
    return result;
  } catch (const std::exception&) {
    TuneLog(kTag, kName, "error!! \n");
    return false;
  }
}

bool IsPboSupported() {
  // PBO and AMD overclocking exclude each other: item 79 must be missing or locked, and item 80
  // present and unlocked. The catch is inside the initialiser, so a false from an exception is
  // kept too.
  static const bool answer = [] {
    try {
      return kvio::IsAMD() && !ExistsUnlocked(11, 79) && ExistsUnlocked(11, 80);
    } catch (const std::exception&) {
      TuneLog(kTag, "IsPboSupported", "error!! \n");
      return false;
    }
  }();
  return answer;
}

bool iAcpiCheckSupported() {
  return smarttune_acpi::AcpiCheckSupported();
}

}  // namespace smarttune
