// The display's settings and the input pane's place: machine.json's "display" section, changed
// for every process of the machine through small state files under <root>/display/.
#include <cstdio>
#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

#include "plat/machine.h"
#include "plat/user_input.h"
#include "win32/types.h"

namespace {

using nlohmann::json;

// An empty result means that there is no machine root; ReadState and WriteState both test for it.
std::string StateFile(const char* name) {
  std::string root;
  if (!plat::FindMachineRoot(&root))
    return std::string();
  return root + "/display/" + name;
}

// A missing root, a missing file and malformed JSON all come back as a null value, so callers need
// only ask whether the result is an object.
json ReadState(const char* name) {
  const std::string path = StateFile(name);
  std::ifstream file(path);
  if (path.empty() || !file)
    return json();
  json state = json::parse(file, nullptr, false);
  return state.is_discarded() ? json() : state;
}

// Written whole or not at all: a reader in another process never sees half a file.
bool WriteState(const char* name, const json& state) {
  const std::string path = StateFile(name);
  if (path.empty())
    return false;
  const std::string folder = path.substr(0, path.rfind('/'));
  // The result is ignored because the folder usually exists already; a real failure shows when the
  // file below cannot be written.
  mkdir(folder.c_str(), 0755);
  // The process id keeps two processes that write the same state from sharing one temporary file.
  const std::string temporary = path + ".tmp" + std::to_string(getpid());
  {
    std::ofstream file(temporary, std::ios::trunc);
    file << state.dump(2) << "\n";
    // The flush brings out write errors before the rename, and the inner scope closes the file, so
    // the rename puts only complete text in place.
    if (!file.flush())
      return false;
  }
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

// An absent member counts as success and leaves *out as it was, so the caller's earlier value
// serves as the default. False means that the member is there but unusable, for example -1, 1.5,
// "60" or 4294967296.
bool Number(const json& object, const char* member, DWORD* out) {
  const auto found = object.find(member);
  if (found == object.end())
    return true;
  if (!found->is_number_unsigned() || found->get<uint64_t>() > UINT32_MAX)
    return false;
  *out = static_cast<DWORD>(found->get<uint64_t>());
  return true;
}

json DisplaySection() {
  const json description = plat::MachineDescription();
  const auto display = description.find("display");
  if (display == description.end() || !display->is_object())
    return json();
  return *display;
}

// Only the quarter turns exchange width and height; a half turn keeps them.
bool IsPortrait(DWORD orientation) {
  return orientation == DMDO_90 || orientation == DMDO_270;
}

}  // namespace

namespace plat {

// Starts from the description, then applies the stored turn. *mode is written only on success.
bool CurrentDisplayMode(DisplayMode* mode) {
  const json display = DisplaySection();
  if (!display.is_object())
    return false;
  DisplayMode described;
  if (!Number(display, "width", &described.width) ||
      !Number(display, "height", &described.height) ||
      !Number(display, "bitsPerPixel", &described.bitsPerPixel) ||
      !Number(display, "frequency", &described.frequency) ||
      !Number(display, "orientation", &described.orientation) || described.orientation > 3 ||
      described.width == 0 || described.height == 0)
    return false;
  // The description gives the panel as it stands; a later turn is the machine's state.
  const json state = ReadState("state.json");
  // Starts as the described orientation, so that a missing or unreadable state changes nothing.
  DWORD orientation = described.orientation;
  // The sides are swapped only when the turn crosses between upright and sideways, measured from
  // the described orientation. A panel described as 1920x1080 at 0 becomes 1080x1920 for a stored
  // 1, and stays 1920x1080 for a stored 2.
  if (state.is_object() && Number(state, "orientation", &orientation) && orientation <= 3 &&
      IsPortrait(orientation) != IsPortrait(described.orientation))
    std::swap(described.width, described.height);
  // A stored value above 3 is dropped here, and the described orientation stands.
  if (orientation <= 3)
    described.orientation = orientation;
  *mode = described;
  return true;
}

// The turn is stored first and the mode read back afterwards, so the caller receives width and
// height already swapped. mode may be null.
bool SetDisplayOrientation(DWORD orientation, DisplayMode* mode) {
  if (orientation > 3 || !WriteState("state.json", json{{"orientation", orientation}}))
    return false;
  DisplayMode current;
  if (!CurrentDisplayMode(&current))
    return false;
  if (mode != nullptr)
    *mode = current;
  return true;
}

// The state file takes precedence over the description's "inputPane". An all-zero rectangle means
// that no usable location was found.
RECT InputPaneLocation() {
  RECT location{0, 0, 0, 0};
  json source = ReadState("input-pane.json");
  // The description is consulted only if the state is not an object. A state object without a
  // valid "location" gives the zero rectangle and does not fall back.
  if (!source.is_object()) {
    const json display = DisplaySection();
    const auto pane = display.is_object() ? display.find("inputPane") : display.end();
    if (!display.is_object() || pane == display.end() || !pane->is_object())
      return location;
    source = *pane;
  }
  const auto rectangle = source.find("location");
  if (rectangle == source.end() || !rectangle->is_array() || rectangle->size() != 4)
    return location;
  LONG sides[4];
  for (size_t i = 0; i < 4; ++i) {
    const json& side = (*rectangle)[i];
    // Range is checked before narrowing to LONG, and one bad side voids the whole rectangle
    // instead of giving a mix of good and zero sides.
    if (!side.is_number_integer() || side.get<int64_t>() < INT32_MIN ||
        side.get<int64_t>() > INT32_MAX)
      return RECT{0, 0, 0, 0};
    sides[i] = static_cast<LONG>(side.get<int64_t>());
  }
  return RECT{sides[0], sides[1], sides[2], sides[3]};
}

// The order left, top, right, bottom is the one InputPaneLocation reads back by index.
bool SetInputPaneLocation(const RECT& location) {
  return WriteState(
      "input-pane.json",
      json{{"location", {location.left, location.top, location.right, location.bottom}}});
}

}  // namespace plat

BOOL EnumDisplaySettingsW(LPCWSTR deviceName, DWORD modeNumber, DEVMODEW* devMode) {
  if (devMode == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // One display: the primary one, by its name or by none; one mode: the current one.
  const bool primary = deviceName == nullptr || std::wstring(deviceName) == L"\\\\.\\DISPLAY1";
  plat::DisplayMode mode;
  // Mode 0 is the only index accepted besides the two named settings, so a caller that counts up
  // from 0 gets one mode and is stopped at 1.
  if (!primary ||
      (modeNumber != ENUM_CURRENT_SETTINGS && modeNumber != ENUM_REGISTRY_SETTINGS &&
       modeNumber != 0) ||
      !plat::CurrentDisplayMode(&mode)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // These two fields belong to the caller, so they are kept across the clearing of the structure.
  const WORD size = devMode->dmSize;
  const WORD extra = devMode->dmDriverExtra;
  *devMode = DEVMODEW{};
  devMode->dmSize = size;
  devMode->dmDriverExtra = extra;
  const char16_t name[] = u"KOVO DISPLAY";
  // std::end lies past the terminating zero, so the terminator is copied too.
  std::copy(std::begin(name), std::end(name), devMode->dmDeviceName);
  devMode->dmSpecVersion = 0x0401;
  devMode->dmFields = DM_POSITION | DM_DISPLAYORIENTATION | DM_BITSPERPEL | DM_PELSWIDTH |
                      DM_PELSHEIGHT | DM_DISPLAYFLAGS | DM_DISPLAYFREQUENCY;
  devMode->dmPosition = POINTL{0, 0};
  devMode->dmDisplayOrientation = mode.orientation;
  devMode->dmBitsPerPel = mode.bitsPerPixel;
  devMode->dmPelsWidth = mode.width;
  devMode->dmPelsHeight = mode.height;
  devMode->dmDisplayFrequency = mode.frequency;
  return TRUE;
}
