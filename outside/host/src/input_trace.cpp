// Recorded input traces: their JSON form (machines/README.md) read into whole RAWINPUT records,
// and their replay into the windows of the host process on the machine clock.
#include <cstring>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "machine_clock_step.h"
#include "plat/format.h"
#include "plat/machine.h"
#include "plat/text.h"
#include "zhfhost/events.h"

namespace zhfhost {

namespace {

using nlohmann::json;

// How long one record may wait for its window before the replay goes on without it.
constexpr uint32_t kHandleTime = 30000;

struct Reader {
  std::wstring* error;
  std::string where;

  bool Fail(const std::string& reason) {
    *error = plat::FromUtf8(where + ": " + reason);
    return false;
  }
  template <typename Number>
  bool Get(const json& object, const char* member, int64_t min, int64_t max, Number* out,
           bool required = false) {
    const auto found = object.find(member);
    if (found == object.end())
      return !required || Fail(std::string("\"") + member + "\" is missing");
    if (!found->is_number_integer() ||
        (found->is_number_unsigned() &&
         (found->get<uint64_t>() > static_cast<uint64_t>(max) ||
          (min > 0 && found->get<uint64_t>() < static_cast<uint64_t>(min)))) ||
        (!found->is_number_unsigned() &&
         (found->get<int64_t>() < min || found->get<int64_t>() > max)))
      return Fail(std::string("\"") + member + "\" must be a whole number from " +
                  std::to_string(min) + " to " + std::to_string(max));
    *out = static_cast<Number>(found->get<int64_t>());
    return true;
  }
};

bool HexBytes(const std::string& text, std::vector<uint8_t>* bytes) {
  bytes->clear();
  int high = -1;
  for (char c : text) {
    if (c == ' ' && high < 0)
      continue;
    int digit = -1;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    if (digit < 0)
      return false;
    if (high < 0) {
      high = digit;
    } else {
      bytes->push_back(static_cast<uint8_t>(high << 4 | digit));
      high = -1;
    }
  }
  return high < 0;
}

HANDLE DeviceHandle(uint64_t value) {
  return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value));
}

bool ReadDevice(Reader& in, const json& item, plat::RawInputDevice* device) {
  if (!item.is_object())
    return in.Fail("a device must be an object");
  uint64_t handle = 0;
  if (!in.Get(item, "handle", 1, INT64_MAX, &handle, true))
    return false;
  device->handle = DeviceHandle(handle);
  const auto name = item.find("name");
  if (name != item.end() && !name->is_string())
    return in.Fail("\"name\" must be a text");
  device->name = name != item.end() ? plat::FromUtf8(name->get<std::string>())
                                    : plat::FormatW(L"\\\\?\\KOVO#RAW#%llu", handle);
  const auto type = item.find("type");
  const std::string kind = type != item.end() && type->is_string() ? type->get<std::string>() : "";
  RID_DEVICE_INFO& info = device->info;
  if (kind == "mouse") {
    info.dwType = RIM_TYPEMOUSE;
    info.mouse.dwId = 256;
    info.mouse.dwNumberOfButtons = 3;
    info.mouse.dwSampleRate = 100;
    return in.Get(item, "buttons", 0, 32, &info.mouse.dwNumberOfButtons);
  }
  if (kind == "keyboard") {
    info.dwType = RIM_TYPEKEYBOARD;
    info.keyboard.dwType = 4;
    info.keyboard.dwNumberOfFunctionKeys = 12;
    info.keyboard.dwNumberOfIndicators = 3;
    info.keyboard.dwNumberOfKeysTotal = 104;
    return true;
  }
  if (kind == "hid") {
    info.dwType = RIM_TYPEHID;
    return in.Get(item, "usagePage", 0, 0xFFFF, &info.hid.usUsagePage, true) &&
           in.Get(item, "usage", 0, 0xFFFF, &info.hid.usUsage, true) &&
           in.Get(item, "vendorId", 0, 0xFFFF, &info.hid.dwVendorId) &&
           in.Get(item, "productId", 0, 0xFFFF, &info.hid.dwProductId) &&
           in.Get(item, "version", 0, 0xFFFF, &info.hid.dwVersionNumber);
  }
  return in.Fail("\"type\" must be mouse, keyboard or hid");
}

std::vector<uint8_t> Record(DWORD type, HANDLE device, const void* data, size_t size) {
  std::vector<uint8_t> record(sizeof(RAWINPUTHEADER) + size);
  RAWINPUTHEADER header{};
  header.dwType = type;
  header.dwSize = static_cast<DWORD>(record.size());
  header.hDevice = device;
  std::memcpy(record.data(), &header, sizeof header);
  std::memcpy(record.data() + sizeof header, data, size);
  return record;
}

bool ReadInputRecord(Reader& in, const json& item, const InputTrace& trace, TraceRecord* record) {
  uint64_t handle = 0;
  if (!in.Get(item, "device", 0, INT64_MAX, &handle))
    return false;
  const HANDLE device = DeviceHandle(handle);
  const plat::RawInputDevice* known = nullptr;
  for (const plat::RawInputDevice& candidate : trace.devices)
    if (candidate.handle == device)
      known = &candidate;
  if (handle != 0 && known == nullptr)
    return in.Fail("device " + std::to_string(handle) + " is not among \"devices\"");
  record->kind = TraceRecord::Kind::Input;

  if (item.contains("mouse") || item.contains("wheel")) {
    const bool wheel = item.contains("wheel");
    const json& fields = wheel ? item["wheel"] : item["mouse"];
    if (!fields.is_object())
      return in.Fail("\"mouse\" and \"wheel\" must be objects");
    RAWMOUSE mouse{};
    if (wheel) {
      int32_t delta = 0;
      if (!in.Get(fields, "delta", INT16_MIN, INT16_MAX, &delta, true))
        return false;
      const auto horizontal = fields.find("horizontal");
      const bool sideways =
          horizontal != fields.end() && horizontal->is_boolean() && horizontal->get<bool>();
      mouse.usButtonFlags = sideways ? RI_MOUSE_HWHEEL : RI_MOUSE_WHEEL;
      mouse.usButtonData = static_cast<USHORT>(static_cast<int16_t>(delta));
    } else if (!in.Get(fields, "buttons", 0, 0xFFFF, &mouse.usButtonFlags) ||
               !in.Get(fields, "buttonData", INT16_MIN, 0xFFFF, &mouse.usButtonData) ||
               !in.Get(fields, "x", INT32_MIN, INT32_MAX, &mouse.lLastX) ||
               !in.Get(fields, "y", INT32_MIN, INT32_MAX, &mouse.lLastY) ||
               !in.Get(fields, "flags", 0, 0xFFFF, &mouse.usFlags)) {
      return false;
    }
    record->input = Record(RIM_TYPEMOUSE, device, &mouse, sizeof mouse);
    record->what = plat::FormatW(
        L"%s device=%llu flags=0x%X x=%d y=%d", wheel ? L"wheel" : L"mouse",
        static_cast<unsigned long long>(handle), mouse.usButtonFlags, mouse.lLastX, mouse.lLastY);
    return true;
  }
  if (item.contains("keyboard")) {
    const json& fields = item["keyboard"];
    if (!fields.is_object())
      return in.Fail("\"keyboard\" must be an object");
    RAWKEYBOARD keyboard{};
    if (!in.Get(fields, "vkey", 0, 0xFF, &keyboard.VKey, true) ||
        !in.Get(fields, "makeCode", 0, 0xFFFF, &keyboard.MakeCode))
      return false;
    const auto up = fields.find("up");
    const bool released = up != fields.end() && up->is_boolean() && up->get<bool>();
    keyboard.Flags = released ? 1 : 0;
    keyboard.Message = released ? WM_KEYUP : WM_KEYDOWN;
    record->input = Record(RIM_TYPEKEYBOARD, device, &keyboard, sizeof keyboard);
    record->what =
        plat::FormatW(L"keyboard device=%llu vkey=%u %s", static_cast<unsigned long long>(handle),
                      keyboard.VKey, released ? L"up" : L"down");
    return true;
  }
  const char* hidMember = item.contains("touch") ? "touch" : "hid";
  if (item.contains(hidMember)) {
    if (known == nullptr || known->info.dwType != RIM_TYPEHID)
      return in.Fail("a touch or hid record needs a device of type hid");
    const json& fields = item[hidMember];
    const auto reports = fields.is_object() ? fields.find("reports") : fields.end();
    if (reports == fields.end() || !reports->is_array() || reports->empty())
      return in.Fail("\"reports\" must be a list of hex texts");
    std::vector<uint8_t> bytes, report;
    size_t reportSize = 0;
    for (const json& text : *reports) {
      if (!text.is_string() || !HexBytes(text.get<std::string>(), &report) || report.empty())
        return in.Fail("a report must be a text of hex bytes");
      if (reportSize != 0 && report.size() != reportSize)
        return in.Fail("the reports of one record must have one size");
      reportSize = report.size();
      bytes.insert(bytes.end(), report.begin(), report.end());
    }
    std::vector<uint8_t> hid(offsetof(RAWHID, bRawData) + bytes.size());
    const DWORD sizeHid = static_cast<DWORD>(reportSize);
    const DWORD count = static_cast<DWORD>(reports->size());
    std::memcpy(hid.data(), &sizeHid, sizeof sizeHid);
    std::memcpy(hid.data() + sizeof sizeHid, &count, sizeof count);
    std::memcpy(hid.data() + offsetof(RAWHID, bRawData), bytes.data(), bytes.size());
    record->input = Record(RIM_TYPEHID, device, hid.data(), hid.size());
    record->what =
        plat::FormatW(L"%s device=%llu reports=%u size=%u", plat::FromUtf8(hidMember).c_str(),
                      static_cast<unsigned long long>(handle), count, sizeHid);
    return true;
  }
  return in.Fail("a record needs mouse, wheel, keyboard, touch, hid, inputPane or display");
}

}  // namespace

bool ParseInputTrace(const std::string& text, InputTrace* trace, std::wstring* error) {
  *trace = InputTrace();
  const json document = json::parse(text, nullptr, false);
  Reader in{error, "trace"};
  if (document.is_discarded() || !document.is_object())
    return in.Fail("not a JSON object");
  const auto devices = document.find("devices");
  if (devices != document.end()) {
    if (!devices->is_array())
      return in.Fail("\"devices\" must be a list");
    for (size_t i = 0; i < devices->size(); ++i) {
      in.where = "devices[" + std::to_string(i) + "]";
      plat::RawInputDevice device;
      if (!ReadDevice(in, (*devices)[i], &device))
        return false;
      for (const plat::RawInputDevice& other : trace->devices)
        if (other.handle == device.handle)
          return in.Fail("the handle is given twice");
      trace->devices.push_back(device);
    }
  }
  const auto records = document.find("records");
  if (records == document.end() || !records->is_array())
    return in.Fail("\"records\" must be a list");
  uint64_t last = 0;
  for (size_t i = 0; i < records->size(); ++i) {
    in.where = "records[" + std::to_string(i) + "]";
    const json& item = (*records)[i];
    if (!item.is_object())
      return in.Fail("a record must be an object");
    TraceRecord record;
    if (!in.Get(item, "t", 0, INT64_MAX, &record.time, true))
      return false;
    if (record.time < last)
      return in.Fail("\"t\" goes back in time");
    last = record.time;
    if (item.contains("inputPane")) {
      const json& sides = item["inputPane"];
      if (!sides.is_array() || sides.size() != 4)
        return in.Fail("\"inputPane\" must be [left, top, right, bottom]");
      LONG values[4];
      for (size_t side = 0; side < 4; ++side) {
        if (!sides[side].is_number_integer() || sides[side].get<int64_t>() < INT32_MIN ||
            sides[side].get<int64_t>() > INT32_MAX)
          return in.Fail("\"inputPane\" must hold four whole numbers");
        values[side] = static_cast<LONG>(sides[side].get<int64_t>());
      }
      record.kind = TraceRecord::Kind::InputPane;
      record.pane = RECT{values[0], values[1], values[2], values[3]};
      record.what =
          plat::FormatW(L"inputpane %d %d %d %d", values[0], values[1], values[2], values[3]);
    } else if (item.contains("display")) {
      const json& display = item["display"];
      if (!display.is_object())
        return in.Fail("\"display\" must be an object");
      if (!in.Get(display, "orientation", 0, 3, &record.orientation, true))
        return false;
      record.kind = TraceRecord::Kind::Display;
      record.what = plat::FormatW(L"display orientation=%u", record.orientation);
    } else if (!ReadInputRecord(in, item, *trace, &record)) {
      return false;
    }
    trace->records.push_back(std::move(record));
  }
  return true;
}

bool LoadInputTrace(const std::wstring& file, InputTrace* trace, std::wstring* error) {
  std::string path = plat::ToUtf8(file);
  if (!path.empty() && path[0] != '/')
    path = plat::ToHostPath(file);
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = L"cannot be read";
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  return ParseInputTrace(text.str(), trace, error);
}

bool ReplayInputTrace(Host& host, const InputTrace& trace, std::wstring* error) {
  for (const plat::RawInputDevice& device : trace.devices)
    plat::AddRawInputDevice(device);
  uint64_t reached = 0;
  for (const TraceRecord& record : trace.records) {
    if (record.time > reached) {
      MoveMachineClock(record.time - reached);
      reached = record.time;
    }
    switch (record.kind) {
      case TraceRecord::Kind::InputPane:
        if (!plat::SetInputPaneLocation(record.pane)) {
          *error = L"the input pane's state cannot be written";
          return false;
        }
        host.Print(plat::FormatW(L"replay t=%llu %s", static_cast<unsigned long long>(record.time),
                                 record.what.c_str()));
        break;
      case TraceRecord::Kind::Display:
        host.Print(plat::FormatW(L"replay t=%llu %s", static_cast<unsigned long long>(record.time),
                                 record.what.c_str()));
        BroadcastDisplayChange(host, record.orientation);
        break;
      case TraceRecord::Kind::Input: {
        const std::vector<uint64_t> deliveries = plat::DeliverRawInput(record.input);
        host.Print(plat::FormatW(L"replay t=%llu %s -> %s",
                                 static_cast<unsigned long long>(record.time), record.what.c_str(),
                                 deliveries.empty() ? L"no window registered" : L"delivered"));
        if (!deliveries.empty() && !plat::WaitRawInputHandled(deliveries, kHandleTime))
          host.Print(plat::FormatW(L"replay t=%llu: not handled within %u ms",
                                   static_cast<unsigned long long>(record.time), kHandleTime));
        break;
      }
    }
  }
  return true;
}

}  // namespace zhfhost
