// "DoTellarReboot": the older suite's restart of the computer.
#include <exception>
#include <string>

#include "BoardDesk.h"
#include "ProcessUtilities.h"
#include "win32.h"

// Writes who asked for an operation: a null caller is logged as "the host", another one by its
// name and id.
void BoardDesk::LogCaller(IZHFLibrary* caller, const wchar_t* handler) {
  std::wstring who = L"the host";
  if (caller != nullptr) {
    wchar_t name[260] = {};
    uint64_t size = 260;
    GUID id{};
    wchar_t text[64] = {};
    // A failed call may leave the buffer in any state, so the name is emptied; a failed GetId
    // leaves the id text empty in the same way.
    if (FAILED(caller->GetName(name, &size)))
      name[0] = L'\0';
    if (SUCCEEDED(caller->GetId(&id)))
      StringFromGUID2(id, text, 64);
    who = std::wstring(name) + L" " + text;
  }
  Log(2, L"[%s] asked by %s", handler, who.c_str());
}

// The outcome shows only in the log: the handler returns 0 when the restart is accepted, when it
// is refused and when an exception ends the work.
HRESULT BoardDesk::DoTellarReboot(IZHFLibrary* caller, KovoValueSet* request, KovoValueSet*) {
  try {
    const KovoValueSet* reboot = request->GetChild("TellarReboot");
    const std::wstring command = reboot != nullptr ? reboot->GetWString("command") : std::wstring();
    Log(2, L"[DoTellarReboot] command = %s", command.c_str());
    // Logged before the restart is asked for, since a forced restart may end this process before a
    // later line is written.
    LogCaller(caller, L"DoTellarReboot");
    Log(4, L"[DoTellarReboot], Before reboot command");
    const bool accepted = boarddesk::RebootSystem();
    Log(4, L"[DoTellarReboot], After reboot command, result = %d", accepted ? 1 : 0);
  } catch (const std::exception& error) {
    const std::wstring message = plat::FromUtf8(error.what());
    Log(2, L"[DoTellarReboot] error = %ls", message.c_str());
  }
  return 0;
}
