// The five exports: COM set-up and tear-down for one request, the support answer of an item type,
// and reading and writing its BIOS item.
#include <cstdint>
#include <exception>

#include "ComBalance.h"
#include "CpuVendor.h"
#include "KovoModel.h"
#include "SmartTuneAcpi.h"
#include "SmartTuneLib.h"
#include "SmartTuneLog.h"
#include "TuneSupport.h"
#include "kovo/export.h"
#include "loHelp.h"

namespace smarttune {
namespace {

constexpr DWORD kPhysicalCoreItem = 0x030600F0;
constexpr DWORD kAiFanItem = 0x04070F01;
constexpr DWORD kAmdAiOverclockItem = 0x0B06004F;
constexpr DWORD kIntelAiOverclockItem = 0x0B060025;
constexpr DWORD kPboEnhancementItem = 0x0B060050;

// The same item type has a different BIOS id on each maker's platform.
DWORD AiOverclockItem() {
  return kvio::IsAMD() ? kAmdAiOverclockItem : kIntelAiOverclockItem;
}

// The item of a type with its entry line; false for a type without an item.
bool SelectItem(int32_t type, int32_t value, bool writing, DWORD* id) {
  const char* name = writing ? "setItem" : "getItem";
  switch (type) {
    case kPhysicalCore:
      TuneLog(kTag, name, writing ? "set physicalCore, v = %d \n" : "get physicalCore, v = %d \n",
              value);
      *id = kPhysicalCoreItem;
      return true;
    case kAiFan:
      TuneLog(kTag, name, writing ? "set AiFan, v = %d \n" : "get AiFan, v = %d \n", value);
      *id = kAiFanItem;
      return true;
    case kAiOverclock:
      if (!writing)
        TuneLog(kTag, name, "get AiOC, v = %d \n", value);
      *id = AiOverclockItem();
      // The id is logged in decimal: 0x0B06004F appears as 184942671.
      TuneLog(kTag, name, "itemValue = %d, IsAMD() = %s, v = %d \n", static_cast<int>(*id),
              TrueFalse(kvio::IsAMD()), value);
      return true;
    case kPboEnhancement:
      TuneLog(kTag, name, writing ? "set PboEnhan, v = %d \n" : "get PboEnhan, v = %d \n", value);
      *id = kPboEnhancementItem;
      return true;
    // kCpuTemperature ends here: it has a support answer but no item to read or write. *id stays
    // untouched.
    default:
      return false;
  }
}

}  // namespace
}  // namespace smarttune

using namespace smarttune;

// COM comes first and decides the result; the driver is started only after it succeeded. Call it
// on the thread that will later call unInitialize, since the COM success is counted per thread.
KOVO_EXPORT_C bool initialize() {
  constexpr const char kName[] = "initialize";
  try {
    TuneLog(kTag, kName, "enter initializae... .\n");
    TuneLog(kTag, kName, "before CoInitialize .\n");
    HRESULT result = InitializeThreadCom();
    TuneLog(kTag, kName, "After CoInitialize, CoInitialize = 0x%x.\n",
            static_cast<unsigned>(result));
    // S_FALSE, for a thread already initialised in this model, passes as a success; a thread in
    // the multithreaded model ends here with 0x80010106 and nothing to undo.
    if (FAILED(result)) {
      TuneLog(kTag, kName, "ERROR! ,  CoInitialize = 0x%x.\n", static_cast<unsigned>(result));
      return false;
    }
    TuneLog(kTag, kName, "Succeeded !!  before Initialize,  CoInitialize = 0x%x.\n",
            static_cast<unsigned>(result));
    // A driver that did not start is only logged; the export still returns true.
    bool driver = kvio::Initialize();
    TuneLog(kTag, kName, "After Initialize.  bIni = %s\n", TrueFalse(driver));
    return true;
  } catch (const std::exception&) {
    TuneLog(kTag, kName, "initial error!!\n");
    return false;
  }
}

// Undoes one counted COM success of the calling thread and returns true even when there was none.
// The driver is left as it is.
KOVO_EXPORT_C bool unInitialize() {
  UninitializeThreadCom();
  return true;
}

KOVO_EXPORT_C bool isSupoortAIFunction(int32_t type) {
  constexpr const char kName[] = "isSupoortAIFunction";
  try {
    // The board is asked first, then ACPI, and the question for the type last; a false from either
    // gate returns without a log line from this export.
    if (!IsKovoModel())
      return false;
    if (!iAcpiCheckSupported())
      return false;
    bool result = false;
    switch (type) {
      case kAiFan:
        result = isSupportAIFan();
        TuneLog(kTag, kName, "isSupportAIFan, bResult = %s \n", TrueFalse(result));
        return result;
      case kAiOverclock:
        result = IsAIOnlySupported();
        TuneLog(kTag, kName, "IsAIOnlySupported, bResult = %s \n", TrueFalse(result));
        return result;
      case kCpuTemperature:
        result = isSupportCpuTemperature();
        TuneLog(kTag, kName, "isSupportCpuTemperature, bResult = %s \n", TrueFalse(result));
        return result;
      case kPboEnhancement:
        result = IsPboSupported();
        TuneLog(kTag, kName, "IsPboSupported, bResult = %s \n", TrueFalse(result));
        return result;
      // kPhysicalCore lands here and is answered false, while getItem and setItem do know it.
      default:
        return false;
    }
  } catch (const std::exception&) {
    TuneLog(kTag, kName, "error!! \n");
    return false;
  }
}

KOVO_EXPORT_C bool getItem(int32_t type, int32_t* value) {
  try {
    DWORD id = 0;
    // *value is read before the service is asked, for the entry log line, so the caller has to set
    // it to something first.
    if (value == nullptr || !SelectItem(type, *value, false, &id))
      return false;
    // The caller's value stays as it was unless the service answers.
    DWORD current = 0;
    bool result = smarttune_acpi::AcpiGetItem(id, &current) != FALSE;
    if (result)
      *value = static_cast<int32_t>(current);
    TuneLog(kTag, "getItem", "GetItem, bResult = %s \n", TrueFalse(result));
    return result;
  } catch (const std::exception&) {
    TuneLog(kTag, "getItem", "error!! \n");
    return false;
  }
}

KOVO_EXPORT_C bool setItem(int32_t type, int32_t* value) {
  try {
    DWORD id = 0;
    if (value == nullptr || !SelectItem(type, *value, true, &id))
      return false;
    // The cast keeps the bits: -1 is sent as 0xFFFFFFFF. *value is only read here, never written
    // back.
    bool result = smarttune_acpi::AcpiSetItem(id, static_cast<DWORD>(*value), 1) != FALSE;
    TuneLog(kTag, "setItem", "SetItem, bResult = %s \n", TrueFalse(result));
    return result;
  } catch (const std::exception&) {
    TuneLog(kTag, "setItem", "error!! \n");
    return false;
  }
}
