/*
 * Walks the present devices of the USB enumerator and fills one table row for each accepted one.
 * The instance id is split into tokens: the vendor token must pass the check, and the product
 * token must not be recorded yet. The caller's LoadTables holds the recorded tokens, and nothing
 * here empties it, so what it already holds affects the result. After the walk the rows are
 * completed for the kind of list and joined by ";" into the output.
 */
#include "device_walk.h"

#include <clocale>
#include <string>
#include <vector>

#include "probes/device_set.h"
#include "probes/probe_log.h"
#include "vendor_check.h"
#include "win32.h"

namespace usbprobe {

namespace {

constexpr DWORD kManufacturerBufferBytes = 8192;
constexpr size_t kDescriptionBufferBytes = 2048;

typedef BOOL(WINAPI* DevicePropertyCall)(HDEVINFO, PSP_DEVINFO_DATA, const DEVPROPKEY*,
                                         DEVPROPTYPE*, PBYTE, DWORD, PDWORD, DWORD);

const char* ExportName(ListKind kind) {
  switch (kind) {
    case ListKind::PidVid:
      return "GetUSBPIDVID";
    case ListKind::Manufacturer:
      return "GetUSBManufacturer";
    case ListKind::Description:
      return "GetUSBDescription";
  }
  return "";
}

// Appends behind the entries that the caller's count already covers and drops what would go past
// the table.
void AddIndex(const ListArgs& args, int d) {
  if (*args.indexCount >= 0 && static_cast<size_t>(*args.indexCount) < probes::kRowCount)
    args.indexList[(*args.indexCount)++] = d;
}

bool ReadManufacturer(DevicePropertyCall call, HDEVINFO set, SP_DEVINFO_DATA* device,
                      std::wstring* text) {
  if (call == nullptr)
    return false;
  // One element more than the call is told about, so the last one can be set to zero and ends the
  // text whatever was written.
  std::vector<wchar_t> buffer(kManufacturerBufferBytes / sizeof(wchar_t) + 1, L'\0');
  DEVPROPTYPE type = 0;
  if (!call(set, device, &DEVPKEY_Device_Manufacturer, &type,
            reinterpret_cast<PBYTE>(buffer.data()), kManufacturerBufferBytes, nullptr, 0))
    return false;
  buffer.back() = L'\0';
  text->assign(buffer.data());
  return true;
}

// Stops at the row's size, so a row without a terminator is not read past its end.
std::wstring RowText(const wchar_t* row) {
  size_t length = 0;
  while (length < probes::kRowChars && row[length] != L'\0')
    ++length;
  return std::wstring(row, length);
}

}  // namespace

void RunDeviceWalk(ListKind kind, const ListArgs& args, LoadTables& tables, const UsbLibrary& usb) {
  const char* name = ExportName(kind);
  KV_PROBE_LOG("[UsbProbe] %s Start", name);
  std::setlocale(LC_ALL, "C.UTF-8");
  // Looked up at run time; if the function is not found, ReadManufacturer returns false and the
  // rows get no manufacturer text.
  auto devicePropertyCall = reinterpret_cast<DevicePropertyCall>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"Setupapi.dll"), "SetupDiGetDevicePropertyW")));
  probes::DeviceSet devices(
      SetupDiGetClassDevsW(nullptr, L"USB", nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES));
  if (!devices.valid()) {
    KV_PROBE_LOG("[UsbProbe] Can't connect USB Devices Info");
    return;
  }

  int d = 0;
  // index counts enumerated devices, d only accepted ones. The limit is on d, as it indexes the
  // caller's rows.
  for (DWORD index = 0; static_cast<size_t>(d) < probes::kRowCount; ++index) {
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof(device);
    if (!SetupDiEnumDeviceInfo(devices.get(), index, &device))
      break;
    std::wstring id;
    if (!probes::DeviceInstanceId(device.DevInst, &id))
      continue;
    bool accepted = false;
    for (const std::wstring& token : SplitInstanceId(id)) {
      if (token.compare(0, 4, L"VID_") == 0) {
        // A product token counts only after an accepted vendor token, so their order in the id
        // matters. The vendor row is written at d before the product is checked; if that is a
        // repeat, d stays and the next accepted device overwrites the row.
        accepted = CompareUSBDeviceAvaliable(token, tables, usb);
        if (accepted) {
          Record(tables.tokens, token);
          if (kind == ListKind::PidVid)
            probes::CopyWide(args.second[d], probes::kRowChars, token);
        }
      } else if (token.compare(0, 4, L"PID_") == 0 && accepted) {
        if (Contains(tables.tokens, token)) {
          accepted = false;
        } else {
          Record(tables.tokens, token);
          AddIndex(args, d);
          if (kind == ListKind::PidVid)
            probes::CopyWide(args.first[d], probes::kRowChars, token);
        }
      }
    }
    std::wstring text;
    // For this kind and for descriptions, d goes into the index list again here, after the product
    // token has already added it.
    if (kind == ListKind::Manufacturer &&
        ReadManufacturer(devicePropertyCall, devices.get(), &device, &text) && accepted) {
      probes::CopyWide(args.first[d], probes::kRowChars, text);
      AddIndex(args, d);
    } else if (kind == ListKind::Description &&
               probes::RegistryText(devices.get(), &device, SPDRP_DEVICEDESC,
                                    kDescriptionBufferBytes, &text) &&
               accepted) {
      probes::CopyWide(args.first[d], probes::kRowChars, text);
      AddIndex(args, d);
    }
    // The row counts even if its text could not be read. It then keeps what the caller had in it,
    // and is left out of the joined text if empty.
    if (accepted)
      ++d;
  }

  *args.count = d;
  KV_PROBE_LOG("[UsbProbe] Find Devices = %d", d);
  if (kind == ListKind::Description) {
    // These rows follow the vendor table's index, not the device rows.
    for (size_t k = 0; k < tables.vendors.size(); ++k) {
      probes::CopyWide(args.second[k], probes::kRowChars, tables.classNames[k]);
      probes::CopyWide(args.third[k], probes::kRowChars, tables.protocolNames[k]);
    }
  }
  if (kind == ListKind::PidVid) {
    for (int j = 0; j < d; ++j) {
      // Eight characters cover the prefix and four digits: PID_5678 and VID_1234 give
      // "PID_5678/VID_1234".
      std::wstring pair =
          RowText(args.first[j]).substr(0, 8) + L"/" + RowText(args.second[j]).substr(0, 8);
      probes::CopyWide(args.third[j], probes::kRowChars, pair);
    }
  }
  // Without any device the output is left as the caller passed it.
  if (d > 0) {
    Rows rows = kind == ListKind::PidVid ? args.third : args.first;
    std::wstring joined;
    for (int j = 0; j < d; ++j) {
      std::wstring row = RowText(rows[j]);
      if (row.empty())
        continue;
      // Only whole rows go in: one that would not fit the caller's 512 characters ends the text.
      std::wstring piece = (joined.empty() ? L"" : L";") + row;
      // Strictly less keeps one character for the terminator.
      if (joined.size() + piece.size() < probes::kWideOutputChars)
        joined += piece;
    }
    probes::CopyWide(args.output, probes::kWideOutputChars, joined);
  }
  std::wstring shown;
  for (size_t i = 0; i < probes::kWideOutputChars && args.output[i] != L'\0'; ++i)
    shown.push_back(args.output[i]);
  KV_PROBE_LOG("[UsbProbe] %s = %ls", name, shown.c_str());
  KV_PROBE_LOG("[UsbProbe] %s End", name);
}

}  // namespace usbprobe
