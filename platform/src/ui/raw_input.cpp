// Raw input: the process's registrations by usage, the devices that the machine's input trace
// describes, and the records that WM_INPUT's lParam names until the message has been dispatched.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>

#include "plat/user_input.h"
#include "ui_state.h"
#include "win32/sync.h"

namespace ui {

namespace {

// One lock guards all the members. Where the UI lock is needed too, it is taken first.
struct RawInputState {
  std::mutex lock;
  std::condition_variable released;
  std::vector<RAWINPUTDEVICE> registrations;
  std::map<HANDLE, plat::RawInputDevice> devices;
  // Keyed by the id that WM_INPUT carries in lParam. Ids only grow, so the first entry is the
  // oldest.
  std::map<uint64_t, std::vector<uint8_t>> records;
  // Starts at 1, so that a record's lParam is not zero.
  uint64_t nextRecord = 1;
};

// The object is not deleted, so a thread that ends late can still release its records through
// EndThreadQueue.
RawInputState& Raw() {
  static RawInputState* state = new RawInputState;
  return *state;
}

// Records that no one dispatches (a loop that only peeks) must not pile up without end.
constexpr size_t kMostRecords = 65536;

// Reads the device map, so the caller must hold the raw input lock. False means that the record
// cannot be matched to a registration and is dropped.
bool UsageOf(const RAWINPUTHEADER& header, USHORT* page, USHORT* usage) {
  switch (header.dwType) {
    case RIM_TYPEMOUSE:
      *page = 0x01;
      *usage = 0x02;
      return true;
    case RIM_TYPEKEYBOARD:
      *page = 0x01;
      *usage = 0x06;
      return true;
    case RIM_TYPEHID: {
      // For this type the header does not hold the usage; it comes from the device added under the
      // same handle.
      const auto found = Raw().devices.find(header.hDevice);
      if (found == Raw().devices.end() || found->second.info.dwType != RIM_TYPEHID)
        return false;
      *page = found->second.info.hid.usUsagePage;
      *usage = found->second.info.hid.usUsage;
      return true;
    }
    default:
      return false;
  }
}

// An exact usage wins over a page-wide registration, wherever it stands in the list: with page 1
// registered whole and usage 6 registered singly, usage 6 gets its own entry and usage 2 the
// page-wide one. The pointer leads into the vector, so it holds only while the lock does.
const RAWINPUTDEVICE* RegistrationFor(USHORT page, USHORT usage) {
  const RAWINPUTDEVICE* pageOnly = nullptr;
  for (const RAWINPUTDEVICE& registration : Raw().registrations) {
    if (registration.usUsagePage != page)
      continue;
    if (registration.usUsage == usage)
      return &registration;
    if ((registration.dwFlags & RIDEV_PAGEONLY) != 0)
      pageOnly = &registration;
  }
  return pageOnly;
}

}  // namespace

// An id that is already gone is harmless: nothing is erased. EndThreadQueue calls this with the UI
// lock held, so that lock must not be taken here.
void ReleaseRawInput(LPARAM input) {
  RawInputState& raw = Raw();
  {
    std::lock_guard<std::mutex> hold(raw.lock);
    raw.records.erase(static_cast<uint64_t>(input));
  }
  raw.released.notify_all();
}

}  // namespace ui

using ui::Raw;

BOOL RegisterRawInputDevices(PCRAWINPUTDEVICE devices, UINT count, UINT size) {
  if (devices == nullptr || count == 0 || size != sizeof(RAWINPUTDEVICE)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Every entry is checked before any takes effect: a refused call changes nothing.
  {
    // The UI lock is needed only to look up windows and is dropped before the raw input lock is
    // taken. A window that goes away later does no harm, since DeliverRawInput looks it up again.
    std::lock_guard<std::mutex> hold(ui::Ui().lock);
    for (UINT i = 0; i < count; ++i) {
      const RAWINPUTDEVICE& device = devices[i];
      const bool remove = (device.dwFlags & RIDEV_REMOVE) != 0;
      // A removal must name no window, while a sink must name one, because it receives input when
      // it is not in the foreground.
      if ((remove && device.hwndTarget != nullptr) ||
          (!remove && (device.dwFlags & RIDEV_INPUTSINK) != 0 && device.hwndTarget == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
      }
      if (device.hwndTarget != nullptr && ui::FindWindowLocked(device.hwndTarget) == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
      }
    }
  }
  ui::RawInputState& raw = Raw();
  std::lock_guard<std::mutex> hold(raw.lock);
  for (UINT i = 0; i < count; ++i) {
    const RAWINPUTDEVICE& device = devices[i];
    auto& registrations = raw.registrations;
    // The old entry for the same page and usage goes in both cases, so registering again replaces
    // it and removing an unknown one still succeeds.
    registrations.erase(std::remove_if(registrations.begin(), registrations.end(),
                                       [&](const RAWINPUTDEVICE& old) {
                                         return old.usUsagePage == device.usUsagePage &&
                                                old.usUsage == device.usUsage;
                                       }),
                        registrations.end());
    if ((device.dwFlags & RIDEV_REMOVE) == 0)
      registrations.push_back(device);
  }
  return TRUE;
}

UINT GetRegisteredRawInputDevices(PRAWINPUTDEVICE devices, PUINT count, UINT size) {
  if (count == nullptr || size != sizeof(RAWINPUTDEVICE)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return static_cast<UINT>(-1);
  }
  ui::RawInputState& raw = Raw();
  std::lock_guard<std::mutex> hold(raw.lock);
  const UINT needed = static_cast<UINT>(raw.registrations.size());
  // A null buffer is a question about the size and returns 0. A buffer that is too small also gets
  // the needed count, but fails.
  if (devices == nullptr || *count < needed) {
    *count = needed;
    if (devices == nullptr)
      return 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return static_cast<UINT>(-1);
  }
  std::copy(raw.registrations.begin(), raw.registrations.end(), devices);
  return needed;
}

// Reading leaves the record in place, so it can be read again until the message has been
// dispatched. Without a buffer the call only reports the size.
UINT GetRawInputData(HRAWINPUT input, UINT command, LPVOID data, PUINT size, UINT headerSize) {
  if (size == nullptr || headerSize != sizeof(RAWINPUTHEADER) ||
      (command != RID_INPUT && command != RID_HEADER)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return static_cast<UINT>(-1);
  }
  ui::RawInputState& raw = Raw();
  std::lock_guard<std::mutex> hold(raw.lock);
  // Not found also covers a record already released and one pushed out by newer input.
  const auto found = raw.records.find(reinterpret_cast<uint64_t>(input));
  if (found == raw.records.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return static_cast<UINT>(-1);
  }
  const std::vector<uint8_t>& record = found->second;
  const UINT needed =
      command == RID_HEADER ? sizeof(RAWINPUTHEADER) : static_cast<UINT>(record.size());
  if (data == nullptr) {
    *size = needed;
    return 0;
  }
  if (*size < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return static_cast<UINT>(-1);
  }
  // The header is the start of the record, so one copy serves both commands. DeliverRawInput
  // refuses records shorter than a header, so the source is long enough.
  std::memcpy(data, record.data(), needed);
  return needed;
}

UINT GetRawInputDeviceInfoW(HANDLE device, UINT command, LPVOID data, PUINT size) {
  if (size == nullptr) {
    SetLastError(ERROR_NOACCESS);
    return static_cast<UINT>(-1);
  }
  ui::RawInputState& raw = Raw();
  std::lock_guard<std::mutex> hold(raw.lock);
  const auto found = raw.devices.find(device);
  if (found == raw.devices.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return static_cast<UINT>(-1);
  }
  const plat::RawInputDevice& known = found->second;
  switch (command) {
    case RIDI_DEVICENAME: {
      // Counted in characters with the terminator, not in bytes: a name of 10 characters needs 11.
      const UINT needed = static_cast<UINT>(known.name.size() + 1);
      if (data == nullptr) {
        *size = needed;
        return 0;
      }
      if (*size < needed) {
        *size = needed;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return static_cast<UINT>(-1);
      }
      std::memcpy(data, known.name.c_str(), needed * sizeof(wchar_t));
      return needed;
    }
    case RIDI_DEVICEINFO: {
      const UINT needed = sizeof(RID_DEVICE_INFO);
      if (data == nullptr) {
        *size = needed;
        return 0;
      }
      if (*size < needed) {
        *size = needed;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return static_cast<UINT>(-1);
      }
      auto* info = static_cast<RID_DEVICE_INFO*>(data);
      // The caller must fill in cbSize before the call, even though the structure is then
      // overwritten.
      if (info->cbSize != sizeof(RID_DEVICE_INFO)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return static_cast<UINT>(-1);
      }
      *info = known.info;
      info->cbSize = sizeof(RID_DEVICE_INFO);
      return needed;
    }
    default:
      // No report descriptors exist for these devices.
      SetLastError(ERROR_INVALID_PARAMETER);
      return static_cast<UINT>(-1);
  }
}

namespace plat {

// Adding a handle again replaces the earlier device. cbSize is set here whatever the caller left
// in it.
void AddRawInputDevice(const RawInputDevice& device) {
  ui::RawInputState& raw = Raw();
  std::lock_guard<std::mutex> hold(raw.lock);
  RawInputDevice stored = device;
  stored.info.cbSize = sizeof(RID_DEVICE_INFO);
  raw.devices[device.handle] = stored;
}

// Stores the record and posts WM_INPUT to the one window that should have it. Returns that
// record's id, or an empty list if nothing was posted; the list is meant for WaitRawInputHandled.
std::vector<uint64_t> DeliverRawInput(const std::vector<uint8_t>& record) {
  std::vector<uint64_t> deliveries;
  if (record.size() < sizeof(RAWINPUTHEADER) || record.size() > UINT32_MAX)
    return deliveries;
  RAWINPUTHEADER header;
  // Copied out, because the bytes need not be aligned for a RAWINPUTHEADER.
  std::memcpy(&header, record.data(), sizeof header);

  ui::State& state = ui::Ui();
  // Both locks are held to the end, UI first: the window must not vanish before the post, and the
  // receiver must not see the message before its record exists.
  std::lock_guard<std::mutex> holdUi(state.lock);
  ui::RawInputState& raw = Raw();
  std::lock_guard<std::mutex> hold(raw.lock);
  USHORT page = 0, usage = 0;
  if (!ui::UsageOf(header, &page, &usage))
    return deliveries;
  const RAWINPUTDEVICE* registration = ui::RegistrationFor(page, usage);
  if (registration == nullptr)
    return deliveries;
  // A registration without a window follows the foreground window, looked up anew for each record.
  HWND target = registration->hwndTarget != nullptr ? registration->hwndTarget : state.foreground;
  const ui::Window* window = target != nullptr ? ui::FindWindowLocked(target) : nullptr;
  if (window == nullptr)
    return deliveries;
  const bool foreground = target == state.foreground;
  // Input while another window has the focus reaches only a window registered as a sink.
  if (!foreground && (registration->dwFlags & RIDEV_INPUTSINK) == 0)
    return deliveries;
  while (raw.records.size() >= ui::kMostRecords)
    raw.records.erase(raw.records.begin());
  const uint64_t id = raw.nextRecord++;
  std::vector<uint8_t> stored = record;
  // The size and wParam given by the caller are replaced: the size becomes the real length, and
  // wParam tells whether the window was in the foreground.
  header.dwSize = static_cast<DWORD>(stored.size());
  header.wParam = foreground ? RIM_INPUT : RIM_INPUTSINK;
  std::memcpy(stored.data(), &header, sizeof header);
  raw.records[id] = std::move(stored);
  ui::PostLocked(*window->queue, target, WM_INPUT, header.wParam, static_cast<LPARAM>(id));
  deliveries.push_back(id);
  return deliveries;
}

// True once none of the ids has a record left, so an empty list returns at once. False means that
// the time ran out with at least one record still held.
bool WaitRawInputHandled(const std::vector<uint64_t>& deliveries, uint32_t milliseconds) {
  ui::RawInputState& raw = Raw();
  std::unique_lock<std::mutex> hold(raw.lock);
  return raw.released.wait_for(hold, std::chrono::milliseconds(milliseconds), [&] {
    return std::none_of(deliveries.begin(), deliveries.end(),
                        [&](uint64_t id) { return raw.records.count(id) != 0; });
  });
}

}  // namespace plat
