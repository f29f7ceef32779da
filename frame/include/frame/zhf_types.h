// The small vocabulary of the host protocol: value type codes, session kinds, message kinds and
// the result codes that every frame operation and command handler returns.
#pragma once

#include <cstdint>

#include "win32/types.h"

enum class ZHFValueType : uint8_t {
  Bool = 1,
  Int = 2,
  Int64 = 3,
  Array = 4,
  UInt = 5,
  UInt64 = 6,
  Double = 7,
  String = 16,
  Child = 32,
};

// True for the codes that the binary form knows; every other code (0 included) is refused by the
// reader and the writer alike.
constexpr bool IsKnownValueType(uint8_t code) {
  return (code >= 1 && code <= 7) || code == 16 || code == 32;
}

// Which instance of a plug-in a message comes from or goes to.
enum class ZHFSession : uint8_t {
  Service = 2,      // created by QueryLibrary(0), the instance in the system service
  UserSession = 4,  // created by QueryLibrary(non-zero), the instance in the user's session
};

constexpr ZHFSession SessionFromKind(uint32_t sessionKind) {
  return sessionKind == 0 ? ZHFSession::Service : ZHFSession::UserSession;
}

enum class ZHFMessageKind : uint8_t {
  Request = 0xE1,
  Notification = 0xE4,
};

inline constexpr HRESULT ZHF_OK = 0;
inline constexpr HRESULT ZHF_E_NOT_IMPLEMENTED = static_cast<HRESULT>(0xA0800000u);
inline constexpr HRESULT ZHF_E_BUFFER_TOO_SMALL = static_cast<HRESULT>(0xA0800001u);
inline constexpr HRESULT ZHF_E_NOT_AVAILABLE = static_cast<HRESULT>(0xA0800005u);
inline constexpr HRESULT ZHF_E_BAD_REQUEST = static_cast<HRESULT>(0xA0800010u);
inline constexpr HRESULT ZHF_E_PRIVACY_NOT_READ = static_cast<HRESULT>(0xA0802001u);

// The plug-in interface version that every plug-in of the suite implements.
inline constexpr uint32_t ZHF_INTERFACE_VERSION = 0x50001;
