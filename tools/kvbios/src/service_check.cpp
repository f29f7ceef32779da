/*
 * Follows the path by which COM reaches the ACPI service and stops at the first step that fails,
 * returning the file concerned and the reason. The registry gives the class and its server
 * command, from which the server's path is cut; that file is then looked for, loaded as a library,
 * started as an object and called once. Each step relies on the ones before it, so their order
 * matters.
 */
#include "service_check.h"

#include <unistd.h>

#include <cstdio>

#include "board/AcpiEntryTable.h"
#include "board/AcpiServiceCall.h"
#include "plat/machine.h"
#include "plat/text.h"
#include "win32.h"

namespace kvbios {
namespace {

std::string Hresult(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(hr));
  return text;
}

bool ReadClassesDefault(const std::wstring& key, std::wstring* value) {
  wchar_t buffer[1024] = {};
  // The size is in bytes and holds back one character, so the zero-filled buffer stays terminated.
  // A value that does not fit counts as missing.
  DWORD size = sizeof(buffer) - sizeof(wchar_t);
  if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, buffer,
                   &size) != ERROR_SUCCESS)
    return false;
  *value = buffer;
  return true;
}

// A quoted command gives the text between the quotes. An unquoted one is cut at the first " /", so
// "C:\Program Files\a.exe /x" keeps the space in its path. Without a closing quote or a switch,
// the rest of the command is taken.
std::wstring ServerFile(const std::wstring& command) {
  if (!command.empty() && command[0] == L'"') {
    size_t end = command.find(L'"', 1);
    return command.substr(1, end == std::wstring::npos ? std::wstring::npos : end - 1);
  }
  return command.substr(0, command.find(L" /"));
}

}  // namespace

ServiceProblem FindAcpiServiceProblem(const std::string& machineRoot) {
  const std::string service = plat::ToUtf8(kAcpiServiceProgId);
  const std::string install = "; install it with 'kvmachine install " + machineRoot + "'";
  CLSID clsid;
  if (FAILED(CLSIDFromProgID(kAcpiServiceProgId, &clsid)))
    return {machineRoot, "the ACPI service \"" + service + "\" is not registered (HKCR\\" +
                             service + "\\CLSID is missing)" + install};
  const std::wstring classKey = L"CLSID\\" + plat::FormatGuid(clsid) + L"\\LocalServer32";
  std::wstring command;
  if (!ReadClassesDefault(classKey, &command))
    return {machineRoot, "the class of \"" + service + "\" has no server entry (HKCR\\" +
                             plat::ToUtf8(classKey) + ")" + install};
  const std::wstring server = ServerFile(command);
  const std::string hostPath = plat::ToHostPath(server);
  // Tested before loading, because a failed load alone would not tell a missing file from one that
  // is no library.
  if (access(hostPath.c_str(), F_OK) != 0)
    return {hostPath,
            "the ACPI service's server " + plat::ToUtf8(server) + " is missing" + install};
  HMODULE module = LoadLibraryW(server.c_str());
  if (module == nullptr)
    return {hostPath, "the ACPI service's server is not a library that loads (error " +
                          std::to_string(GetLastError()) + ")"};
  // The load was only a probe; CoCreateInstance below starts the service by its class.
  FreeLibrary(module);
  IDispatch* object = nullptr;
  HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch,
                                reinterpret_cast<void**>(&object));
  if (FAILED(hr) || object == nullptr)
    return {hostPath, "the ACPI service did not start (HRESULT " + Hresult(hr) + ")"};
  // Creating the object was the test, so it is released at once. InitAcpi then makes the service's
  // first call, and 0 means it was refused.
  object->Release();
  if (InitAcpi() == 0)
    return {machineRoot + "/machine.json",
            "the ACPI service refuses its first call (iAcpiInit); see the \"acpi\" "
            "section of the description"};
  return {};
}

}  // namespace kvbios
