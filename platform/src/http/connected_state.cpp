#include "plat/machine.h"
#include "win32/wininet.h"

BOOL InternetGetConnectedState(LPDWORD flags, DWORD) {
  const nlohmann::json description = plat::MachineDescription();
  bool connected = false;
  bool anyAdapter = false;
  const auto adapters = description.find("network");
  if (adapters != description.end() && adapters->is_array()) {
    for (const nlohmann::json& adapter : *adapters) {
      if (!adapter.is_object() || adapter.value("present", true) == false)
        continue;
      anyAdapter = true;
      const auto state = adapter.find("connected");
      connected =
          connected || (state != adapter.end() && state->is_boolean() && state->get<bool>());
    }
  }
  DWORD state = anyAdapter ? INTERNET_CONNECTION_CONFIGURED : 0;
  if (connected) {
    state |= INTERNET_CONNECTION_LAN;
    const auto proxy = description.find("internetProxy");
    if (proxy != description.end() && proxy->is_object() && proxy->contains("server"))
      state |= INTERNET_CONNECTION_PROXY;
  } else {
    state |= INTERNET_CONNECTION_OFFLINE;
  }
  if (flags != nullptr)
    *flags = state;
  return connected ? TRUE : FALSE;
}
