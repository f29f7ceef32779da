#include "FirmwareWmi.h"

#include <cerrno>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "FileLog.h"
#include "InventoryIni.h"
#include "SourceText.h"
#include "frame/ansi_text.h"
#include "win32.h"

namespace inventory {
namespace {

using Json = nlohmann::ordered_json;

// A function number as hexadecimal text, kept as its 32-bit pattern ("0x80000001" does not fit a
// signed long of 32 bits); 0 for text that is not hexadecimal.
uint32_t FunctionNumber(const char* text) {
  if (text == nullptr)
    return 0;
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text, &end, 16);
  // `end` catches text without digits or with a tail such as "0x12z". The limit is needed because
  // "0x100000000" still fits 64 bits and sets no errno.
  if (errno != 0 || end == text || *end != '\0' || value > UINT32_MAX)
    return 0;
  return static_cast<uint32_t>(value);
}

// WMI takes 32-bit integers, unsigned ones too, as VT_I4. The cast keeps the bits: 0x80000001
// travels as -2147483647.
HRESULT PutWord(IWbemClassObject* object, const wchar_t* name, uint32_t word) {
  ScopedVariant value;
  value.value.vt = VT_I4;
  value.value.lVal = static_cast<LONG>(word);
  return object->Put(name, 0, &value.value, 0);
}

// Callers start their word at -1, so a failed read, which leaves it untouched, also falls outside
// the range.
bool InRange(int32_t word) {
  return word >= 1 && word <= 20;
}

// One setting of a data block: "NULL" unless the block is there and holds data (word 0 from 1 to
// 20), else the name of word 4.
std::string BlockSetting(FirmwareClient& firmware, uint32_t tag, const char* zero, const char* one,
                         int32_t* errorCode) {
  // When the call itself fails, `errorCode` keeps the caller's starting value.
  // BootCurrentStatusText starts at -1, so that it counts as an error.
  if (firmware.FirmwareSystemConfig(tag, errorCode) != 0 || *errorCode != 0)
    return "NULL";
  int32_t count = -1;
  firmware.FirmwareGetBufferData(0, &count);
  if (!InRange(count))
    return "NULL";
  int32_t setting = -1;
  firmware.FirmwareGetBufferData(4, &setting);
  return setting == 0 ? zero : setting == 1 ? one : "Unknown";
}

std::string Quoted(const Json& json) {
  // Compact output on one line. Bytes that are not valid UTF-8 are replaced, where the default
  // handler would throw.
  return "'" + json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "'";
}

}  // namespace

int FirmwareClient::InvokeFirmwareMethod(const wchar_t* method, const char* func, uint32_t dataSig,
                                         int32_t index, int32_t* out) {
  ComApartment apartment(COINIT_MULTITHREADED);
  HRESULT hr = apartment.Result();
  if (FAILED(hr)) {
    FileLog("CoInitializeEx failed: 0x%hx", hr);
    return 1;
  }
  if (hr == S_FALSE)
    FileLog("CoInitializeEx was already initialized on this thread. : 0x%hx", hr);
  hr = CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                            RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
  if (hr == RPC_E_TOO_LATE) {
    FileLog("CoInitializeSecurity was already called. : 0x%hx", hr);
  } else if (FAILED(hr)) {
    FileLog("CoInitializeSecurity failed: 0x%hx", hr);
    return 1;
  }
  const bool bufferData = std::wstring(method) == L"GetBufferData";
  int result = 1;
  {
    ComPtr<IWbemLocator> locator;
    ComPtr<IWbemServices> services;
    ComPtr<IEnumWbemClassObject> enumerator;
    ComPtr<IWbemClassObject> cls, inClass, inParameters, outParameters;
    std::wstring objectPath;
    // Each step runs only when the ones before it succeeded; the first failure is logged.
    auto step = [&hr](HRESULT outcome, const char* failure) {
      hr = outcome;
      if (FAILED(hr))
        FileLog(failure, hr);
      return SUCCEEDED(hr);
    };
    bool ok = step(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IWbemLocator, locator.GetVoidAddress()),
                   "CoCreateInstance failed: 0x%hx");
    if (ok) {
      ScopedBstr nameSpace(L"ROOT\\WMI");
      ok = step(locator->ConnectServer(nameSpace.text, nullptr, nullptr, nullptr, 0, nullptr,
                                       nullptr, services.GetAddressOf()),
                "ConnectServer failed: 0x%hx");
    }
    ok = ok && step(CoSetProxyBlanket(services.Get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                                      RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr,
                                      EOAC_NONE),
                    "CoSetProxyBlanket failed: 0x%hx");
    if (ok) {
      ScopedBstr language(L"WQL");
      ScopedBstr query(L"SELECT * FROM KovoBackupWmi");
      ok = step(services->ExecQuery(language.text, query.text,
                                    WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr,
                                    enumerator.GetAddressOf()),
                "ExecQuery failed: 0x%hx");
    }
    while (ok) {
      ComPtr<IWbemClassObject> instance;
      ULONG returned = 0;
      enumerator->Next(WBEM_INFINITE, 1, instance.GetAddressOf(), &returned);
      if (returned == 0 || !instance)
        break;
      ScopedVariant path;
      ok = step(instance->Get(L"__RELPATH", 0, &path.value, nullptr, nullptr),
                "Get properties failed: 0x%hx");
      if (ok && path.value.vt == VT_BSTR && path.value.bstrVal != nullptr)
        objectPath = path.value.bstrVal;
    }
    if (ok) {
      ScopedBstr className(L"KOVOBackupWMI");
      ok = step(services->GetObject(className.text, 0, nullptr, cls.GetAddressOf(), nullptr),
                "GetObject failed: 0x%hx");
    }
    ok = ok && step(cls->GetMethod(method, 0, inClass.GetAddressOf(), nullptr),
                    "GetMethod failed: 0x%hx");
    ok = ok && step(inClass ? inClass->SpawnInstance(0, inParameters.GetAddressOf())
                            : WBEM_E_INVALID_METHOD,
                    "SpawnInstance failed: 0x%hx");
    if (ok) {
      // A setting that is refused is only logged: the firmware answers what it makes of it.
      if (bufferData) {
        FileLog("Index, Error code = 0x%hx",
                PutWord(inParameters.Get(), L"Index", static_cast<uint32_t>(index)));
      } else {
        FileLog("Sig, Error code = 0x%hx", PutWord(inParameters.Get(), L"Sig", signature_));
        FileLog("Func, Error code = 0x%hx",
                PutWord(inParameters.Get(), L"Func", FunctionNumber(func)));
        FileLog("DataSig, Error code = 0x%hx", PutWord(inParameters.Get(), L"DataSig", dataSig));
        if (std::wstring(method) == L"SystemConfigEx")
          FileLog("Index, Error code = 0x%hx",
                  PutWord(inParameters.Get(), L"DataIndex", static_cast<uint32_t>(index)));
      }
      ScopedBstr path(objectPath.c_str());
      ScopedBstr name(method);
      ok = step(services->ExecMethod(path.text, name.text, 0, nullptr, inParameters.Get(),
                                     outParameters.GetAddressOf(), nullptr),
                "ExecMethod failed: 0x%hx");
    }
    if (ok) {
      ScopedVariant output;
      ok = step(outParameters ? outParameters->Get(bufferData ? L"DataN" : L"ErrorCode", 0,
                                                   &output.value, nullptr, nullptr)
                              : WBEM_E_NOT_FOUND,
                "Get result failed:  0x%hx");
      ScopedVariant number;
      if (ok && FAILED(VariantChangeType(&number.value, &output.value, 0, VT_I4))) {
        FileLog("Get result failed:  0x%hx", WBEM_E_TYPE_MISMATCH);
        ok = false;
      }
      if (ok) {
        const int32_t value = number.value.lVal;
        FileLog(bufferData ? "DataN: %d" : "ErrorCode: %d", value);
        *out = value;
        FileLog("Output: %d", value);
        FileLog("VariantClear");
        result = 0;
      }
    }
  }
  if (result == 0)
    FileLog("Release");
  apartment.Uninitialize();
  if (result == 0)
    FileLog("Exit");
  return result;
}

std::string BootCurrentStatusText(FirmwareClient& firmware) {
  int32_t bootsError = -1;
  int32_t secureBootError = -1;
  const std::string boots = BlockSetting(firmware, kBlockSECM, "Standard", "Custom", &bootsError);
  const std::string secureBoot =
      BlockSetting(firmware, kBlockOSTP, "Other OS", "Windows UEFI mode", &secureBootError);
  // One readable block is enough for a text; the other setting then shows as "NULL" inside the
  // JSON.
  if (bootsError != 0 && secureBootError != 0)
    return "NULL";
  Json text = Json::object();
  // The ordered JSON type writes members in the order they are added here.
  text["Boots"] = boots;
  text["DBIOS_SecureBoot_OtherOS"] = secureBoot;
  return Quoted(text);
}

std::string BootStatisticText(FirmwareClient& firmware, const std::wstring& iniPath,
                              uint32_t* count) {
  int32_t errorCode = -1;
  *count = 0;
  std::string value;
  int32_t filled = -1;
  if (firmware.FirmwareSystemConfigEx("0x80000025", kBlockBRIR, 0, &errorCode) != 0 ||
      errorCode != 0 || (firmware.FirmwareGetBufferData(4, &filled), !InRange(filled))) {
    value = "NULL";
  } else if (firmware.FirmwareSystemConfigEx("0x80000021", kBlockBRIR, 1, &errorCode) == 0 &&
             errorCode == 0) {
    const std::string lastText = AnsiOfWide(ReadIni(iniPath, L"BootStatistic", L"Last_Count"));
    int32_t word = 0;
    firmware.FirmwareGetBufferData(16, &word);
    *count = static_cast<uint32_t>(word);
    // Signed, so a count that fell below the one first sent (a cleared CMOS) is reported whole
    // rather than as a wrapped difference.
    const uint64_t last = LeadingNumber(lastText);
    const bool known = !lastText.empty() &&
                       lastText.find_first_not_of("0123456789") == std::string::npos &&
                       last <= UINT32_MAX;
    const int64_t growth = static_cast<int64_t>(*count) - static_cast<int64_t>(last);
    value = std::to_string(known && growth > 0 ? static_cast<uint32_t>(growth) : *count);
  }
  if (errorCode != 0)
    return "NULL";
  Json text = Json::object();
  text["DualBBFallvane_Count"] = value;
  return Quoted(text);
}

}  // namespace inventory
