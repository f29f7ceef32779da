// WMI's schema for the classes that the system reads, and the typing of description values as
// WMI types them: 8-bit unsigned as VT_UI1, 8- and 16-bit signed as VT_I2, other integers up to
// 32 bits as VT_I4 (unsigned 32-bit ones included, so large values turn negative), 64-bit
// integers, dates and references as text, and arrays as SAFEARRAYs of those.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "plat/text.h"
#include "wmi_internal.h"

namespace plat::wmi {

const wchar_t kCimv2[] = L"ROOT\\CIMV2";
const wchar_t kWmi[] = L"ROOT\\WMI";
const wchar_t kStorage[] = L"ROOT\\microsoft\\windows\\storage";

namespace {

constexpr CIMTYPE kArray = CIM_FLAG_ARRAY;

struct NamespaceSchema {
  const wchar_t* name;
  std::vector<ClassSchema> classes;
};

// Only the classes that the system queries, with the properties a caller may reasonably read;
// a description can type more through "$types".
const std::vector<NamespaceSchema>& Schemas() {
  static const auto* schemas = new std::vector<NamespaceSchema>{
      {kCimv2,
       {
           {L"Win32_Processor",
            {{L"DeviceID", CIM_STRING, true},
             {L"Name", CIM_STRING, false},
             {L"Manufacturer", CIM_STRING, false},
             {L"Caption", CIM_STRING, false},
             {L"Description", CIM_STRING, false},
             {L"ProcessorId", CIM_STRING, false},
             {L"SocketDesignation", CIM_STRING, false},
             {L"Architecture", CIM_UINT16, false},
             {L"Family", CIM_UINT16, false},
             {L"Level", CIM_UINT16, false},
             {L"Revision", CIM_UINT16, false},
             {L"ProcessorType", CIM_UINT16, false},
             {L"AddressWidth", CIM_UINT16, false},
             {L"DataWidth", CIM_UINT16, false},
             {L"NumberOfCores", CIM_UINT32, false},
             {L"NumberOfEnabledCore", CIM_UINT32, false},
             {L"NumberOfLogicalProcessors", CIM_UINT32, false},
             {L"ThreadCount", CIM_UINT32, false},
             {L"MaxClockSpeed", CIM_UINT32, false},
             {L"CurrentClockSpeed", CIM_UINT32, false},
             {L"L2CacheSize", CIM_UINT32, false},
             {L"L3CacheSize", CIM_UINT32, false},
             {L"Status", CIM_STRING, false}}},
           {L"Win32_PhysicalMemory",
            {{L"Tag", CIM_STRING, true},
             {L"BankLabel", CIM_STRING, false},
             {L"DeviceLocator", CIM_STRING, false},
             {L"Capacity", CIM_UINT64, false},
             {L"Speed", CIM_UINT32, false},
             {L"ConfiguredClockSpeed", CIM_UINT32, false},
             {L"ConfiguredVoltage", CIM_UINT32, false},
             {L"Manufacturer", CIM_STRING, false},
             {L"PartNumber", CIM_STRING, false},
             {L"SerialNumber", CIM_STRING, false},
             {L"SMBIOSMemoryType", CIM_UINT32, false},
             {L"MemoryType", CIM_UINT16, false},
             {L"FormFactor", CIM_UINT16, false},
             {L"TypeDetail", CIM_UINT16, false},
             {L"DataWidth", CIM_UINT16, false},
             {L"TotalWidth", CIM_UINT16, false},
             {L"Caption", CIM_STRING, false}}},
           {L"Win32_VideoController",
            {{L"DeviceID", CIM_STRING, true},
             {L"Name", CIM_STRING, false},
             {L"Caption", CIM_STRING, false},
             {L"Description", CIM_STRING, false},
             {L"AdapterCompatibility", CIM_STRING, false},
             {L"AdapterRAM", CIM_UINT32, false},
             {L"VideoProcessor", CIM_STRING, false},
             {L"DriverVersion", CIM_STRING, false},
             {L"DriverDate", CIM_DATETIME, false},
             {L"PNPDeviceID", CIM_STRING, false},
             {L"CurrentHorizontalResolution", CIM_UINT32, false},
             {L"CurrentVerticalResolution", CIM_UINT32, false},
             {L"CurrentRefreshRate", CIM_UINT32, false},
             {L"VideoModeDescription", CIM_STRING, false},
             {L"Status", CIM_STRING, false}}},
           {L"Win32_BaseBoard",
            {{L"Tag", CIM_STRING, true},
             {L"Manufacturer", CIM_STRING, false},
             {L"Product", CIM_STRING, false},
             {L"Version", CIM_STRING, false},
             {L"SerialNumber", CIM_STRING, false},
             {L"Name", CIM_STRING, false},
             {L"Caption", CIM_STRING, false},
             {L"Description", CIM_STRING, false},
             {L"HostingBoard", CIM_BOOLEAN, false},
             {L"Status", CIM_STRING, false}}},
           {L"Win32_BIOS",
            {{L"Name", CIM_STRING, true},
             {L"SoftwareElementID", CIM_STRING, true},
             {L"SoftwareElementState", CIM_UINT16, true},
             {L"TargetOperatingSystem", CIM_UINT16, true},
             {L"Version", CIM_STRING, true},
             {L"Manufacturer", CIM_STRING, false},
             {L"SMBIOSBIOSVersion", CIM_STRING, false},
             {L"SMBIOSMajorVersion", CIM_UINT16, false},
             {L"SMBIOSMinorVersion", CIM_UINT16, false},
             {L"SystemBiosMajorVersion", CIM_UINT8, false},
             {L"SystemBiosMinorVersion", CIM_UINT8, false},
             {L"BIOSVersion", CIM_STRING | kArray, false},
             {L"ReleaseDate", CIM_DATETIME, false},
             {L"SerialNumber", CIM_STRING, false},
             {L"PrimaryBIOS", CIM_BOOLEAN, false},
             {L"Caption", CIM_STRING, false},
             {L"Description", CIM_STRING, false},
             {L"Status", CIM_STRING, false}}},
           {L"Win32_DiskDrive",
            {{L"DeviceID", CIM_STRING, true},
             {L"Name", CIM_STRING, false},
             {L"Model", CIM_STRING, false},
             {L"Caption", CIM_STRING, false},
             {L"Description", CIM_STRING, false},
             {L"Manufacturer", CIM_STRING, false},
             {L"InterfaceType", CIM_STRING, false},
             {L"MediaType", CIM_STRING, false},
             {L"SerialNumber", CIM_STRING, false},
             {L"FirmwareRevision", CIM_STRING, false},
             {L"PNPDeviceID", CIM_STRING, false},
             {L"Index", CIM_UINT32, false},
             {L"Partitions", CIM_UINT32, false},
             {L"BytesPerSector", CIM_UINT32, false},
             {L"SectorsPerTrack", CIM_UINT32, false},
             {L"TracksPerCylinder", CIM_UINT32, false},
             {L"TotalHeads", CIM_UINT32, false},
             {L"TotalCylinders", CIM_UINT64, false},
             {L"TotalTracks", CIM_UINT64, false},
             {L"TotalSectors", CIM_UINT64, false},
             {L"Size", CIM_UINT64, false},
             {L"Status", CIM_STRING, false}}},
           {L"Win32_NetworkAdapter",
            {{L"DeviceID", CIM_STRING, true},
             {L"Name", CIM_STRING, false},
             {L"ProductName", CIM_STRING, false},
             {L"Manufacturer", CIM_STRING, false},
             {L"AdapterType", CIM_STRING, false},
             {L"MACAddress", CIM_STRING, false},
             {L"PNPDeviceID", CIM_STRING, false},
             {L"GUID", CIM_STRING, false},
             {L"NetConnectionID", CIM_STRING, false},
             {L"ServiceName", CIM_STRING, false},
             {L"PhysicalAdapter", CIM_BOOLEAN, false},
             {L"NetEnabled", CIM_BOOLEAN, false},
             {L"NetConnectionStatus", CIM_UINT16, false},
             {L"Index", CIM_UINT32, false},
             {L"InterfaceIndex", CIM_UINT32, false},
             {L"Speed", CIM_UINT64, false}}},
           {L"Win32_ComputerSystem",
            {{L"Name", CIM_STRING, true},
             {L"Manufacturer", CIM_STRING, false},
             {L"Model", CIM_STRING, false},
             {L"SystemFamily", CIM_STRING, false},
             {L"SystemSKUNumber", CIM_STRING, false},
             {L"SystemType", CIM_STRING, false},
             {L"Domain", CIM_STRING, false},
             {L"UserName", CIM_STRING, false},
             {L"OEMStringArray", CIM_STRING | kArray, false},
             {L"PCSystemType", CIM_UINT16, false},
             {L"NumberOfProcessors", CIM_UINT32, false},
             {L"NumberOfLogicalProcessors", CIM_UINT32, false},
             {L"TotalPhysicalMemory", CIM_UINT64, false}}},
           {L"Win32_SystemEnclosure",
            {{L"Tag", CIM_STRING, true},
             {L"ChassisTypes", CIM_UINT16 | kArray, false},
             {L"Manufacturer", CIM_STRING, false},
             {L"Model", CIM_STRING, false},
             {L"Version", CIM_STRING, false},
             {L"SerialNumber", CIM_STRING, false},
             {L"SMBIOSAssetTag", CIM_STRING, false},
             {L"Name", CIM_STRING, false},
             {L"Caption", CIM_STRING, false}}},
           {L"Win32_PnPSignedDriver",
            {{L"DeviceID", CIM_STRING, false},
             {L"DeviceName", CIM_STRING, false},
             {L"DeviceClass", CIM_STRING, false},
             {L"FriendlyName", CIM_STRING, false},
             {L"Description", CIM_STRING, false},
             {L"Manufacturer", CIM_STRING, false},
             {L"DriverProviderName", CIM_STRING, false},
             {L"DriverVersion", CIM_STRING, false},
             {L"DriverDate", CIM_DATETIME, false},
             {L"InfName", CIM_STRING, false},
             {L"HardWareID", CIM_STRING, false},
             {L"ClassGuid", CIM_STRING, false},
             {L"IsSigned", CIM_BOOLEAN, false},
             {L"Signer", CIM_STRING, false}}},
       }},
      {kWmi,
       {
           // The firmware's class of the maker's boards, as its provider registers it.
           {L"KovoBackupWmi",
            {{L"InstanceName", CIM_STRING, true}, {L"Active", CIM_BOOLEAN, false}}},
       }},
      {kStorage,
       {
           {L"MSFT_PhysicalDisk",
            {{L"ObjectId", CIM_STRING, true},
             {L"DeviceId", CIM_STRING, false},
             {L"UniqueId", CIM_STRING, false},
             {L"FriendlyName", CIM_STRING, false},
             {L"Model", CIM_STRING, false},
             {L"Manufacturer", CIM_STRING, false},
             {L"SerialNumber", CIM_STRING, false},
             {L"FirmwareVersion", CIM_STRING, false},
             {L"MediaType", CIM_UINT16, false},
             {L"BusType", CIM_UINT16, false},
             {L"HealthStatus", CIM_UINT16, false},
             {L"OperationalStatus", CIM_UINT16 | kArray, false},
             {L"SpindleSpeed", CIM_UINT32, false},
             {L"CanPool", CIM_BOOLEAN, false},
             {L"Size", CIM_UINT64, false},
             {L"AllocatedSize", CIM_UINT64, false},
             {L"LogicalSectorSize", CIM_UINT64, false},
             {L"PhysicalSectorSize", CIM_UINT64, false}}},
       }},
  };
  return *schemas;
}

VARTYPE ElementVarType(CIMTYPE scalar) {
  switch (scalar) {
    case CIM_UINT8:
      return VT_UI1;
    case CIM_SINT8:
    case CIM_SINT16:
    case CIM_CHAR16:
      return VT_I2;
    case CIM_UINT16:
    case CIM_SINT32:
    case CIM_UINT32:
      return VT_I4;
    case CIM_REAL32:
      return VT_R4;
    case CIM_REAL64:
      return VT_R8;
    case CIM_BOOLEAN:
      return VT_BOOL;
    default:
      return VT_BSTR;
  }
}

bool ReadInteger(const nlohmann::json& json, bool isSigned, int64_t* integer,
                 uint64_t* unsignedInteger) {
  if (json.is_number_unsigned()) {
    *unsignedInteger = json.get<uint64_t>();
    *integer = static_cast<int64_t>(*unsignedInteger);
    return isSigned ? *unsignedInteger <= static_cast<uint64_t>(INT64_MAX) : true;
  }
  if (json.is_number_integer()) {
    *integer = json.get<int64_t>();
    *unsignedInteger = static_cast<uint64_t>(*integer);
    return isSigned || *integer >= 0;
  }
  if (!json.is_string())
    return false;
  // Numbers too large for JSON readers are written as decimal text, as WMI itself hands them.
  const std::string& text = json.get_ref<const std::string&>();
  if (text.empty())
    return false;
  char* end = nullptr;
  errno = 0;
  if (isSigned) {
    *integer = std::strtoll(text.c_str(), &end, 10);
    *unsignedInteger = static_cast<uint64_t>(*integer);
  } else {
    if (text[0] == '-')
      return false;
    *unsignedInteger = std::strtoull(text.c_str(), &end, 10);
    *integer = static_cast<int64_t>(*unsignedInteger);
  }
  return errno == 0 && *end == 0;
}

bool FitsRange(CIMTYPE type, int64_t integer, uint64_t unsignedInteger) {
  switch (type) {
    case CIM_UINT8:
      return unsignedInteger <= 0xFF;
    case CIM_SINT8:
      return integer >= -128 && integer <= 127;
    case CIM_UINT16:
    case CIM_CHAR16:
      return unsignedInteger <= 0xFFFF;
    case CIM_SINT16:
      return integer >= -32768 && integer <= 32767;
    case CIM_UINT32:
      return unsignedInteger <= 0xFFFFFFFFu;
    case CIM_SINT32:
      return integer >= INT32_MIN && integer <= INT32_MAX;
    default:
      return true;
  }
}

bool IsSignedType(CIMTYPE type) {
  return type == CIM_SINT8 || type == CIM_SINT16 || type == CIM_SINT32 || type == CIM_SINT64;
}

// One element of `scalar` type into `variant`, whose vt is the element's VARTYPE.
bool MakeScalar(CIMTYPE scalar, const nlohmann::json& json, VARIANT* variant) {
  VARTYPE vt = ElementVarType(scalar);
  switch (scalar) {
    case CIM_STRING:
    case CIM_DATETIME:
    case CIM_REFERENCE: {
      if (!json.is_string())
        return false;
      std::wstring text = FromUtf8(json.get_ref<const std::string&>());
      variant->vt = VT_BSTR;
      variant->bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
      return true;
    }
    case CIM_BOOLEAN:
      if (!json.is_boolean())
        return false;
      variant->vt = VT_BOOL;
      variant->boolVal = json.get<bool>() ? VARIANT_TRUE : VARIANT_FALSE;
      return true;
    case CIM_REAL32:
    case CIM_REAL64:
      if (!json.is_number())
        return false;
      variant->vt = vt;
      if (vt == VT_R4)
        variant->fltVal = json.get<float>();
      else
        variant->dblVal = json.get<double>();
      return true;
    default:
      break;
  }
  int64_t integer = 0;
  uint64_t unsignedInteger = 0;
  if (!ReadInteger(json, IsSignedType(scalar), &integer, &unsignedInteger) ||
      !FitsRange(scalar, integer, unsignedInteger))
    return false;
  if (scalar == CIM_SINT64 || scalar == CIM_UINT64) {
    std::wstring text =
        scalar == CIM_SINT64 ? std::to_wstring(integer) : std::to_wstring(unsignedInteger);
    variant->vt = VT_BSTR;
    variant->bstrVal = SysAllocString(text.c_str());
    return true;
  }
  variant->vt = vt;
  if (vt == VT_UI1)
    variant->bVal = static_cast<BYTE>(unsignedInteger);
  else if (vt == VT_I2)
    variant->iVal = static_cast<SHORT>(integer);
  else
    variant->lVal = static_cast<LONG>(static_cast<uint32_t>(unsignedInteger));
  return true;
}

}  // namespace

std::wstring CanonicalNamespace(std::wstring_view nameSpace) {
  std::wstring text(nameSpace);
  for (wchar_t& c : text)
    if (c == L'/')
      c = L'\\';
  // A server prefix names this machine: "\\.\ROOT\CIMV2", "\\localhost\ROOT\CIMV2".
  if (text.rfind(L"\\\\", 0) == 0) {
    size_t end = text.find(L'\\', 2);
    text = end == std::wstring::npos ? std::wstring() : text.substr(end + 1);
  }
  while (!text.empty() && text.back() == L'\\')
    text.pop_back();
  return text;
}

const ClassSchema* BuiltinClass(std::wstring_view nameSpace, std::wstring_view className) {
  for (const NamespaceSchema& schema : Schemas()) {
    if (!EqualsNoCase(schema.name, nameSpace))
      continue;
    for (const ClassSchema& cls : schema.classes)
      if (EqualsNoCase(cls.name, className))
        return &cls;
  }
  return nullptr;
}

CIMTYPE CimTypeFromName(std::string_view name) {
  CIMTYPE array = 0;
  if (name.size() > 2 && name.substr(name.size() - 2) == "[]") {
    array = CIM_FLAG_ARRAY;
    name.remove_suffix(2);
  }
  static const std::pair<const char*, CIMTYPE> kNames[] = {
      {"sint8", CIM_SINT8},       {"uint8", CIM_UINT8},         {"sint16", CIM_SINT16},
      {"uint16", CIM_UINT16},     {"sint32", CIM_SINT32},       {"uint32", CIM_UINT32},
      {"sint64", CIM_SINT64},     {"uint64", CIM_UINT64},       {"real32", CIM_REAL32},
      {"real64", CIM_REAL64},     {"boolean", CIM_BOOLEAN},     {"string", CIM_STRING},
      {"datetime", CIM_DATETIME}, {"reference", CIM_REFERENCE}, {"char16", CIM_CHAR16},
  };
  for (const auto& [text, type] : kNames)
    if (EqualsNoCase(name, text))
      return type | array;
  return CIM_ILLEGAL;
}

CIMTYPE InferType(const nlohmann::json& json) {
  if (json.is_array()) {
    for (const auto& element : json)
      if (!element.is_null())
        return (InferType(element) & ~CIM_FLAG_ARRAY) | CIM_FLAG_ARRAY;
    return CIM_STRING | CIM_FLAG_ARRAY;
  }
  if (json.is_boolean())
    return CIM_BOOLEAN;
  if (json.is_number_integer()) {
    if (json.is_number_unsigned())
      return json.get<uint64_t>() <= static_cast<uint64_t>(INT32_MAX) ? CIM_SINT32 : CIM_UINT64;
    int64_t value = json.get<int64_t>();
    return value >= INT32_MIN && value <= INT32_MAX ? CIM_SINT32 : CIM_SINT64;
  }
  if (json.is_number())
    return CIM_REAL64;
  return CIM_STRING;
}

bool MakeValue(CIMTYPE type, const nlohmann::json& json, Value* value) {
  VARIANT* variant = value->get();
  VariantClear(variant);
  if (json.is_null()) {
    variant->vt = VT_NULL;
    return true;
  }
  if (!(type & CIM_FLAG_ARRAY))
    return MakeScalar(type, json, variant);
  if (!json.is_array())
    return false;
  CIMTYPE scalar = type & ~CIM_FLAG_ARRAY;
  VARTYPE vt = ElementVarType(scalar);
  SAFEARRAY* array = SafeArrayCreateVector(vt, 0, static_cast<ULONG>(json.size()));
  if (array == nullptr)
    return false;
  for (LONG i = 0; i < static_cast<LONG>(json.size()); ++i) {
    VARIANT element;
    VariantInit(&element);
    if (!MakeScalar(scalar, json[static_cast<size_t>(i)], &element)) {
      SafeArrayDestroy(array);
      return false;
    }
    void* data = vt == VT_BSTR ? static_cast<void*>(element.bstrVal) : &element.lVal;
    if (vt == VT_UI1)
      data = &element.bVal;
    else if (vt == VT_I2)
      data = &element.iVal;
    else if (vt == VT_BOOL)
      data = &element.boolVal;
    else if (vt == VT_R4)
      data = &element.fltVal;
    else if (vt == VT_R8)
      data = &element.dblVal;
    SafeArrayPutElement(array, &i, data);
    VariantClear(&element);
  }
  variant->vt = static_cast<VARTYPE>(VT_ARRAY | vt);
  variant->parray = array;
  return true;
}

}  // namespace plat::wmi
