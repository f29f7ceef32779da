// "DoTellarReboot": the older suite's restart of the computer.
#include <exception>
#include <string>

#include "BoardDesk.h"
#include "ProcessUtilities.h"
#include "win32.h"

namespace {

// Who asked, for the log of a command that restarts the computer: the caller's name and
// identity as the host hands it over.
std::wstring CallerName(IZHFLibrary* caller) {
  if (caller == nullptr)
    return L"the host";
  wchar_t name[260] = {};
  uint64_t size = 260;
  GUID id{};
  if (FAILED(caller->GetName(name, &size)))
    name[0] = L'\0';
  if (FAILED(caller->GetId(&id)))
    return name;
  wchar_t text[64] = {};
  StringFromGUID2(id, text, 64);
  return std::wstring(name) + L" " + text;
}

}  // namespace

HRESULT BoardDesk::DoTellarReboot(IZHFLibrary* caller, KovoValueSet* request, KovoValueSet*) {
  try {
    const KovoValueSet* reboot = request->GetChild("TellarReboot");
    const std::wstring command = reboot != nullptr ? reboot->GetWString("command") : std::wstring();
    Log(2, L"[DoTellarReboot] command = %s", command.c_str());
    Log(2, L"[DoTellarReboot] asked by %s", CallerName(caller).c_str());
    Log(4, L"[DoTellarReboot], Before reboot command");
    const bool accepted = boarddesk::RebootSystem();
    Log(4, L"[DoTellarReboot], After reboot command, result = %d", accepted ? 1 : 0);
  } catch (const std::exception& error) {
    const std::wstring message = plat::FromUtf8(error.what());
    Log(2, L"[DoTellarReboot] error = %ls", message.c_str());
  }
  return 0;
}
