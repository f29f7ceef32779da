// GetNICInfo(wchar_t text[512]): every present network adapter that is a board's own device
// ("(OnBoard)", no capability bit) or an attached one ("(Extension)", only surprise removal),
// each entry its description, its mark and ",". Microsoft's virtual adapters and adapters whose
// location is just "PCI" are left out. No terminator is written beyond the entries: the
// caller's zeroed buffer ends the text, and entries that would not fit its 512 characters are
// left out whole.
#include <clocale>
#include <string>

#include "kovo/export.h"
#include "kvlog/deliverable_logger.h"
#include "probes/bounded_text.h"
#include "probes/device_set.h"
#include "probes/probe_log.h"

KVLOG_DELIVERABLE_SETTINGS(kvlog::ProbeLogSettings(L"NicProbe"));

namespace {

constexpr size_t kPropertyBufferBytes = 2048;

const wchar_t* MarkFor(DWORD capabilities) {
  if (capabilities == 0)
    return L"(OnBoard)";
  if (capabilities == CM_DEVCAP_SURPRISEREMOVALOK)
    return L"(Extension)";
  return nullptr;
}

void NicInfo(wchar_t* text) {
  KV_PROBE_LOG("[NicProbe] GetNICInfo Start");
  // The library's narrow conversions follow the machine's code page (UTF-8 here).
  std::setlocale(LC_ALL, "C.UTF-8");
  probes::DeviceSet devices(
      SetupDiGetClassDevsW(&GUID_DEVCLASS_NET, nullptr, nullptr, DIGCF_PRESENT));
  if (!devices.valid()) {
    KV_PROBE_LOG("[NicProbe] Can't connect USB Devices Info");
    return;
  }
  // Entries are written behind what the buffer already holds.
  size_t used = 0;
  while (used < probes::kWideOutputChars && text[used] != L'\0')
    ++used;
  for (DWORD index = 0;; ++index) {
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof(device);
    if (!SetupDiEnumDeviceInfo(devices.get(), index, &device))
      break;
    std::wstring id, description, location;
    DWORD capabilities = 0;
    if (!probes::DeviceInstanceId(device.DevInst, &id) ||
        !probes::RegistryText(devices.get(), &device, SPDRP_DEVICEDESC, kPropertyBufferBytes,
                              &description) ||
        !probes::RegistryDword(devices.get(), &device, SPDRP_CAPABILITIES, &capabilities) ||
        !probes::RegistryText(devices.get(), &device, SPDRP_LOCATION_INFORMATION,
                              kPropertyBufferBytes, &location))
      continue;
    const wchar_t* mark = MarkFor(capabilities);
    if (mark == nullptr)
      continue;
    if (description.compare(0, 9, L"Microsoft") == 0)
      continue;
    if (location == L"PCI")
      continue;
    KV_PROBE_LOG("[NicProbe] GetNICInfo capabilities = %d", static_cast<int>(capabilities));
    std::wstring entry = description + mark + L",";
    // The caller's zeros end the text, so one character stays zero.
    if (used + entry.size() < probes::kWideOutputChars) {
      entry.copy(text + used, entry.size());
      used += entry.size();
    }
  }
  std::string narrow = probes::ToAnsi(std::wstring_view(text, used));
  narrow.resize(kvlog::Utf8PrefixLength(narrow, 1023));
  KV_PROBE_LOG("[NicProbe] GetNICInfo = %s", narrow.c_str());
  KV_PROBE_LOG("[NicProbe] GetNICInfo End");
}

}  // namespace

KOVO_EXPORT_C void GetNICInfo(wchar_t* text) {
  if (text == nullptr)
    return;
  try {
    NicInfo(text);
  } catch (...) {
  }
}
