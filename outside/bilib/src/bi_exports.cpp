// KovoBusinessIntelligenceCPPLib.dll: the behaviour-event library of the usage plug-in. It records
// every call in the machine root; the application key is never recorded, only whether one came.
#include <string>

#include <nlohmann/json.hpp>

#include "call_recorder.h"
#include "kovo/export.h"
#include "plat/text.h"
#include "win32.h"

namespace {

constexpr const char* kLibrary = "KovoBusinessIntelligenceCPPLib";

// A null pointer becomes an empty text, because constructing a std::string from null is undefined;
// in the record, null and empty therefore look the same.
std::string Narrow(const char* text) {
  return text != nullptr ? std::string(text) : std::string();
}

std::string Wide(const wchar_t* text) {
  return text != nullptr ? plat::ToUtf8(text) : std::string();
}

// Builds the version from a fixed "10.0." and the registry's CurrentBuild, so a build of 19045
// gives "10.0.19045". If the key cannot be opened or the value is missing, the result is "10.0.0".
std::string WindowsVersion() {
  HKEY key = nullptr;
  wchar_t build[64] = {0};
  // One character is held back, so the zero-filled array still ends in NUL when the registry data
  // comes without one.
  DWORD size = sizeof(build) - sizeof(wchar_t);
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0,
                    KEY_READ, &key) == ERROR_SUCCESS) {
    RegQueryValueExW(key, L"CurrentBuild", nullptr, nullptr, reinterpret_cast<BYTE*>(build), &size);
    RegCloseKey(key);
  }
  return std::string("10.0.") + (build[0] != 0 ? plat::ToUtf8(build) : std::string("0"));
}

}  // namespace

// The call is recorded before the track ID is judged, so a call without an ID leaves a line too,
// although it returns false.
KOVO_EXPORT_C bool Init_C(const char* trackId, const char* serialNumber,
                          const char* callerAppVersion, const char* callerServiceVersion,
                          const char* winVersion, const char* uiLanguage, const wchar_t* biDbFolder,
                          int reserved, const char* geo, int timeZone, bool isAutoTimeZone,
                          bool isDebug, int biType) {
  // Exceptions stop at this exported boundary, since the caller may not be C++ code that can catch
  // them.
  try {
    recorder::Record(kLibrary, {{"call", "Init_C"},
                                {"trackIDGiven", trackId != nullptr && trackId[0] != '\0'},
                                {"serialNumber", Narrow(serialNumber)},
                                {"callerAppVersion", Narrow(callerAppVersion)},
                                {"callerServiceVersion", Narrow(callerServiceVersion)},
                                {"winVersion", Narrow(winVersion)},
                                {"uiLanguage", Narrow(uiLanguage)},
                                {"biDbFolder", Wide(biDbFolder)},
                                {"reserved", reserved},
                                {"geo", Narrow(geo)},
                                {"timeZone", timeZone},
                                {"isAutoTimeZone", isAutoTimeZone},
                                {"isDebug", isDebug},
                                {"biType", biType}});
    // Success depends on a non-empty track ID alone; the other arguments are recorded as they came
    // and not checked.
    return trackId != nullptr && trackId[0] != '\0';
  } catch (...) {
    return false;
  }
}

// Only records the request: the folder is noted as text and nothing in this function opens it.
// Here the folder comes as narrow text, while Init_C takes it as wide text. With no return value,
// a caller cannot tell when recording failed.
KOVO_EXPORT_C void BIUploadFromFiles(const char* biDbFolder, const char* trackId,
                                     const char* serialNumber, const char* randomUuid,
                                     const char* deviceModel, int productType,
                                     const char* callerAppName, const char* manufacturingDate,
                                     int biServer, const char* geo, int timeZone,
                                     bool isAutoTimeZone, bool isDebug) {
  try {
    recorder::Record(kLibrary, {{"call", "BIUploadFromFiles"},
                                {"biDbFolder", Narrow(biDbFolder)},
                                {"trackIDGiven", trackId != nullptr && trackId[0] != '\0'},
                                {"serialNumber", Narrow(serialNumber)},
                                {"randomUUID", Narrow(randomUuid)},
                                {"deviceModel", Narrow(deviceModel)},
                                {"productType", productType},
                                {"callerAppName", Narrow(callerAppName)},
                                {"manufacturingDate", Narrow(manufacturingDate)},
                                {"biServer", biServer},
                                {"geo", Narrow(geo)},
                                {"timeZone", timeZone},
                                {"isAutoTimeZone", isAutoTimeZone},
                                {"isDebug", isDebug}});
  } catch (...) {
  }
}

// Writes at most `size` bytes, NUL included.
KOVO_EXPORT_C bool QueryWinVersion(char* buffer, int size) {
  // Must come before the length is computed: with a size of 0, the unsigned subtraction below
  // would wrap to a huge number.
  if (buffer == nullptr || size <= 0)
    return false;
  try {
    const std::string version = WindowsVersion();
    // One byte is kept for the NUL. With a size of 8, "10.0.19045" is cut to the 7 characters
    // "10.0.19", and a size of 1 gives an empty text; a cut version still returns true.
    const size_t length = version.size() < static_cast<size_t>(size) - 1
                              ? version.size()
                              : static_cast<size_t>(size) - 1;
    version.copy(buffer, length);
    // std::string::copy does not add a terminator, so it is set here.
    buffer[length] = '\0';
    return true;
  } catch (...) {
    // There is room for this, as the size is at least 1; the caller gets an empty text and not
    // leftover bytes.
    buffer[0] = '\0';
    return false;
  }
}

// Records one event with its numbers unchecked and a null category as an empty text; a failure to
// record is dropped without telling the caller.
KOVO_EXPORT_C void BISendEvent_W(int subject, const wchar_t* category, int behavior, int page,
                                 int count) {
  try {
    recorder::Record(kLibrary, {{"call", "BISendEvent_W"},
                                {"subject", subject},
                                {"category", Wide(category)},
                                {"behavior", behavior},
                                {"page", page},
                                {"count", count}});
  } catch (...) {
  }
}
