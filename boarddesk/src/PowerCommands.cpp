// The front end's CPU power-limit and power-saving commands, over the power-saving card's BIOS
// items and INI file.
#include <string>

#include "BoardDesk.h"
#include "FileLog.h"
#include "PowerSavingCard.h"
#include "win32/owners.h"

using boarddesk::CpuVendor;
using boarddesk::FileLog;
using boarddesk::FindPowerItem;
using boarddesk::PowerItem;

namespace {

// The answer of the two writing commands until the BIOS item has accepted the value.
constexpr HRESULT kNotWritten = 1;

// A missing request reads as an empty command, so the handlers can log and compare it without a
// null test of their own.
std::wstring CommandText(const KovoValueSet* request) {
  return request != nullptr ? request->GetWString("command") : std::wstring();
}

// The item's value; false when the vendor has no such item, the BIOS does not offer it or the
// read fails, so that every read answers its default then.
bool ReadPowerItem(PowerItem role, int* value) {
  BiosItemW* item = FindPowerItem(role, boarddesk::GetCpuVendor());
  return item != nullptr && item->GetValue(value);
}

bool SetPPTLimitToInitialValue(int value) {
  FileLog("[SetPPTLimitToInitialValue] Start");
  bool written = false;
  {
    ComApartment com(COINIT_APARTMENTTHREADED);
    BiosItemW* item = FindPowerItem(PowerItem::Limit, boarddesk::GetCpuVendor());
    if (item != nullptr)
      written = item->SetValue(value);
    else
      FileLog("[SetPPTLimitToInitialValue] Fail");
  }
  FileLog("[SetPPTLimitToInitialValue] End");
  return written;
}

}  // namespace

HRESULT BoardDesk::DoGetPPTLimit(IZHFLibrary*, KovoValueSet* request, KovoValueSet* response) {
  Log(6, L"[DoGetPPTLimit] start GetPPTLimit ===");
  Log(6, L"[DoGetPPTLimit] command = %s", CommandText(request).c_str());
  int limit = 0;
  {
    ComApartment com(COINIT_APARTMENTTHREADED);
    if (ReadPowerItem(PowerItem::Limit, &limit)) {
      Log(6, L"[DoGetPPTLimit] get value = %d w", limit);
    } else {
      Log(6, L"[DoGetPptLimit] cannot get value");
      limit = 0;
    }
    response->SetInt("ppt_limit", limit);
  }
  Log(6, L"[DoGetPptLimit] End-GetPptLimit");
  return 0;
}

// Writes only a limit that was sent as a number: a malformed request must not set the CPU's
// power limit to 0 W. A limit that is not written answers 1.
HRESULT BoardDesk::DoSetPPTLimit(IZHFLibrary* caller, KovoValueSet* request, KovoValueSet*) {
  Log(6, L"[DoSetPPTLimit] start DoSetPPTLimit ===");
  const ZHFValue* sent = request != nullptr ? request->GetValue("command") : nullptr;
  const bool isNumber = sent != nullptr && sent->GetType() == ZHFValueType::Int;
  const int limit = isNumber ? request->GetInt("command") : 0;
  Log(6, L"[DoSetPPTLimit] command = %d", limit);
  LogCaller(caller, L"DoSetPPTLimit");
  HRESULT result = kNotWritten;
  {
    ComApartment com(COINIT_APARTMENTTHREADED);
    if (!isNumber || FindPowerItem(PowerItem::Limit, boarddesk::GetCpuVendor()) == nullptr) {
      Log(6, L"[DoSetPPTLimit] cannot set value");
    } else if (SetPPTLimitToInitialValue(limit)) {
      Log(6, L"[DoSetPPTLimit] set value = %d w", limit);
      result = 0;
    } else {
      Log(2, L"[DoSetPPTLimit] the BIOS did not take %d w", limit);
    }
  }
  Log(6, L"[DoSetPPTLimit] End-SetPPTLimit");
  return result;
}

HRESULT BoardDesk::DoSaveCpuPowerSavingSettings(IZHFLibrary*, KovoValueSet* request,
                                                KovoValueSet*) {
  Log(6, L"[DoSaveCpuPowerSavingSettings] start SaveCpuPowerSavingSettings ===");
  const std::wstring command = CommandText(request);
  Log(6, L"[DoSaveCpuPowerSavingSettings] command = %s", command.c_str());
  {
    ComApartment com(COINIT_APARTMENTTHREADED);
    const wchar_t* status = L"OFF";
    if (command == L"ON") {
      status = L"ON";
      Log(6, L"[DoSaveCpuPowerSavingSettings] ON");
    } else if (command == L"OFF") {
      Log(6, L"[DoSaveCpuPowerSavingSettings] OFF");
    } else if (command == L"MANUAL") {
      status = L"MANUAL";
      Log(6, L"[DoSaveCpuPowerSavingSettings] MANUAL");
    }
    boarddesk::WriteCardSetting(boarddesk::kCardSection, boarddesk::kStatusKey, status);
  }
  Log(6, L"[DoSaveCpuPowerSavingSettings] End-SaveCpuPowerSavingSettings");
  return 0;
}

HRESULT BoardDesk::DoGetPowerSavingInfo(IZHFLibrary*, KovoValueSet* request,
                                        KovoValueSet* response) {
  Log(6, L"[DoGetPowerSavingInfo] start GetPowerSavingInfo ===");
  Log(6, L"[DoGetPowerSavingInfo] command = %s", CommandText(request).c_str());
  {
    ComApartment com(COINIT_APARTMENTTHREADED);
    int raw = 0;
    double power = -1.0;
    if (ReadPowerItem(PowerItem::Figure, &raw)) {
      power = static_cast<double>(static_cast<uint32_t>(raw)) / 10.0;
      if (!(power > 0.0 && power < 1000.0))
        power = 0.8;
      Log(6, L"[DoGetPowerSavingInfo] get value = %f", power);
    } else {
      Log(6, L"[DoGetPowerSavingInfo] cannot get value");
    }
    response->SetDouble("cpu_power", power);
  }
  Log(6, L"[DoGetPowerSavingInfo] End-GetPowerSavingInfo");
  return 0;
}

HRESULT BoardDesk::DoGetBiosPPTFlag(IZHFLibrary*, KovoValueSet* request, KovoValueSet* response) {
  Log(6, L"[DoGetBiosPPTFlag] start GetBiosPPTFlag ===");
  Log(6, L"[DoGetBiosPPTFlag] command = %s", CommandText(request).c_str());
  {
    ComApartment com(COINIT_APARTMENTTHREADED);
    int flag = 1;
    if (ReadPowerItem(PowerItem::Flag, &flag)) {
      Log(6, L"[DoGetBiosPPTFlag] get flag = %d", flag);
    } else {
      Log(6, L"[DoGetBiosPPTFlag] cannot get flag");
      flag = 1;
    }
    response->SetInt("ppt_bios_flag", flag);
  }
  Log(6, L"[DoGetPPTBiosFlag] End-GetPowerSavingInfo");
  return 0;
}

HRESULT BoardDesk::DoGetCpuFlag(IZHFLibrary*, KovoValueSet* request, KovoValueSet* response) {
  Log(6, L"[DoGetCpuFlag] start GetCPUFlag ===");
  Log(6, L"[DoGetCpuFlag] command = %s", CommandText(request).c_str());
  {
    ComApartment com(COINIT_APARTMENTTHREADED);
    int flag = 0;
    // The flag word comes with the item's description: no call on the ACPI service for it.
    if (BiosItemW* item = FindPowerItem(PowerItem::Switch, boarddesk::GetCpuVendor())) {
      flag = static_cast<int>((item->GetFlag() >> 30) & 1u);
      Log(6, L"[DoGetCpuFlag] get cpu flag = %d", flag);
    } else {
      Log(6, L"[DoGetCpuFlag] cannot get cpu flag");
    }
    response->SetInt("cpu_flag", flag);
  }
  Log(6, L"[DoGetCpuFlag] End-GetCPUFlag");
  return 0;
}

HRESULT BoardDesk::DoGetCpuVendor(IZHFLibrary*, KovoValueSet* request, KovoValueSet* response) {
  Log(6, L"[DoGetCpuVendor] start GetCpuVendor ===");
  Log(6, L"[DoGetCpuVendor] command = %s", CommandText(request).c_str());
  {
    ComApartment com(COINIT_APARTMENTTHREADED);
    const CpuVendor vendor = boarddesk::GetCpuVendor();
    response->SetWString("cpu_vendor", vendor == CpuVendor::Amd     ? L"AMD"
                                       : vendor == CpuVendor::Intel ? L"Intel"
                                                                    : L"UNKNOWN");
  }
  Log(6, L"[DoGetCpuVendor] End-GetCpuVendor");
  return 0;
}

// A switch that is not written answers 1.
HRESULT BoardDesk::DoPowerSavingPPTCtrl(IZHFLibrary* caller, KovoValueSet* request, KovoValueSet*) {
  Log(6, L"[DoPowerSavingPPTCtrl] start PowerSavingPPTCtrl ===");
  const std::wstring command = CommandText(request);
  Log(6, L"[DoPowerSavingPPTCtrl] command = %s", command.c_str());
  LogCaller(caller, L"DoPowerSavingPPTCtrl");
  HRESULT result = kNotWritten;
  {
    ComApartment com(COINIT_APARTMENTTHREADED);
    if (BiosItemW* item = FindPowerItem(PowerItem::Switch, boarddesk::GetCpuVendor()))
      result = item->SetValue(command == L"ON" ? 1 : 0) ? 0 : kNotWritten;
  }
  Log(6, L"[DoPowerSavingPPTCtrl] End-DoPowerSavingPPTCtrl");
  return result;
}
