// "GetPnelLandingPageInfo": the landing page's hardware facts and sensor readings, one source per
// request, each used only after its file passed the signer check.
#include <exception>
#include <string>

#include "BoardDesk.h"
#include "CpuidSdkClient.h"
#include "HardwareMonitorClient.h"
#include "PanelHwInfoClient.h"
#include "PluginPaths.h"
#include "ProcessUtilities.h"
#include "ServiceChecks.h"
#include "frame/ansi_text.h"

namespace {

// The answer for a failed signer check, a service that is not running and a caught exception
// alike; the log line tells them apart.
constexpr HRESULT kLandingFailed = 1;

const wchar_t* TrueFalse(bool value) {
  return value ? L"true" : L"false";
}

}  // namespace

HRESULT BoardDesk::DoGetPnelLandingPageInfo(IZHFLibrary*, KovoValueSet* request,
                                            KovoValueSet* response) {
  try {
    boarddesk::SetCpuzLogContext(m_log.function, m_log.context, this);
    const ZHFValue* typeValue = request->GetValue("dllType");
    int32_t dllType = 0;
    if (typeValue == nullptr || !typeValue->ReadInt(&dllType))
      dllType = 0;
    const std::wstring dataType = request->GetWString("dataType");
    const std::wstring dataParam = request->GetWString("dataParam");
    const std::wstring command = request->GetWString("command");
    const std::string narrowType = AnsiOfWide(dataType);
    const std::string narrowParam = AnsiOfWide(dataParam);

    if (dllType == 0) {
      const std::wstring library = boarddesk::PluginFile(L"zzHMLib_x64.dll");
      if (library.empty() || !IsKOVOSignature(library.c_str())) {
        Log(2, L"[BOARDDESK][DoGetPnelLandingPageInfo] VMNT IsKOVOSignature ERROR");
        return kLandingFailed;
      }
      boarddesk::initialLogParamForVmnt(m_log.function, m_log.context, this);
      Log(4, L"[BOARDDESK][DoGetPnelLandingPageInfo]  [VMNT], dataType= %s", dataType.c_str());
      if (!boarddesk::HasBeenCheckVmntService())
        boarddesk::checkIfVmntRun(L"kvComSvc");
      const bool running = boarddesk::IsVmntServiceRun() != 0;
      const bool checked = boarddesk::HasBeenCheckVmntService() != 0;
      Log(4,
          L"[BOARDDESK][DoGetPnelLandingPageInfo]  [VMNT], isVmntServiceRun = %ls, hasCheckVmnt = "
          L"%ls, star VMNT",
          TrueFalse(running), TrueFalse(checked));
      if (!running || !checked) {
        Log(2, L"[BOARDDESK][DoGetPnelLandingPageInfo]  [VMNT], Vmnt is NOT running...");
        return kLandingFailed;
      }
      static const char* const kCategories[] = {"All",        "Frequency", "Voltage",
                                                "Temperatue", "Fan",       "WaterFlow"};
      for (uint32_t kind = 0; kind < 6; ++kind) {
        if (narrowType == kCategories[kind]) {
          boarddesk::GetHardwareInfo(kind, response->CreateChild(kCategories[kind]));
          break;
        }
      }
      Log(4, L"[BOARDDESK][HWInfo] END VMNT");
      return 0;
    }

    if (dllType == 1) {
      const std::wstring library = boarddesk::PluginFile(L"cpuidsdk64.dll");
      wchar_t signer[260] = {}, serial[260] = {}, signingTime[260] = {};
      const bool signedByVendor = !library.empty() &&
                                  GetSignatureInfo(library.c_str(), signer, serial, signingTime) &&
                                  boarddesk::IsCpuidSigner(signer);
      if (!signedByVendor) {
        Log(2,
            L"[BOARDDESK][DoGetPnelLandingPageInfo] [Cpuz] GetSignatureInfo ERROR,signature = %ls, "
            L"serialNumber = %ls, signTime = %ls",
            signer, serial, signingTime);
        return kLandingFailed;
      }
      Log(4,
          L"[BOARDDESK][DoGetPnelLandingPageInfo][Cpuz], dataType= %s, dataParam= %s, star load "
          L"cpuz info...",
          dataType.c_str(), dataParam.c_str());
      boarddesk::loadCPUzInfo(narrowType, narrowParam, response->CreateChild("All"));
      Log(4, L"[BOARDDESK][HWInfo][Cpuz] END loadCPUzInfo");
      return 0;
    }

    if (dllType < 2 || dllType > 4)
      return 0;
    static const wchar_t* const kStartTexts[] = {L"[BOARDDESK][HWInfo] start dll_hwInfo",
                                                 L"[BOARDDESK][HWInfo] start dll_devicehaldetect",
                                                 L"[BOARDDESK][HWInfo] start dll_hwUsage"};
    Log(4, kStartTexts[dllType - 2]);
    const std::wstring library = boarddesk::PluginFile(L"PanelHwInfo.dll");
    if (library.empty() || !IsKOVOSignature(library.c_str())) {
      Log(2, L"[BOARDDESK][DoGetPnelLandingPageInfo] PanelHwInfo.dll IsKOVOSignature ERROR");
      return kLandingFailed;
    }
    if (dllType == 2) {
      Log(4, L"[BOARDDESK][DoGetPnelLandingPageInfo]  [hwInfo], dataType= %s", dataType.c_str());
      boarddesk::GetHWInfo(response->CreateChild("All"));
      Log(4, L"[BOARDDESK][HWInfo] END dll_hwInfo");
    } else if (dllType == 3) {
      Log(4,
          L"[BOARDDESK][DoGetPnelLandingPageInfo]  [DeviceHalDetect], command = %s, dataType= %ls",
          command.c_str(), dataType.c_str());
      const bool supported = boarddesk::GetMBSupport(response->CreateChild("All"));
      Log(4, L"[BOARDDESK][DoGetPnelLandingPageInfo] END GetMBSupport ,result= %ls",
          TrueFalse(supported));
      Log(4, L"[BOARDDESK][HWInfo] END dll_devicehaldetect");
    } else {
      Log(4, L"[BOARDDESK][DoGetPnelLandingPageInfo]  [hwUsage], dataType= %s", dataType.c_str());
      boarddesk::GetHardwareUsage(response->CreateChild("All"));
      Log(4, L"[BOARDDESK][HWInfo] END GetHardwareUsage");
      Log(4, L"[BOARDDESK][HWInfo] END start dll_hwUsage");
    }
    return 0;
  } catch (const std::exception& error) {
    const std::wstring message = plat::FromUtf8(error.what());
    Log(2, L"[BOARDDESK][DoGetPnelLandingPageInfo] error = %ls", message.c_str());
    return kLandingFailed;
  }
}
