// The environment block of a new process's user: the machine's variables as every Windows
// process sees them, so that a program started for the user finds its folders whatever the
// starting process has in its own environment.
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "plat/text.h"
#include "win32/files.h"
#include "win32/paths.h"
#include "win32/power.h"

extern char** environ;

namespace {

const wchar_t* const kSystemVariables[] = {
    L"ALLUSERSPROFILE", L"CommonProgramFiles", L"COMPUTERNAME", L"ProgramData",
    L"ProgramFiles",    L"ProgramFiles(x86)",  L"ProgramW6432", L"PUBLIC",
    L"SystemDrive",     L"SystemRoot",         L"windir",       L"PATH"};
const wchar_t* const kUserVariables[] = {L"USERNAME",  L"USERPROFILE", L"APPDATA", L"LOCALAPPDATA",
                                         L"HOMEDRIVE", L"TEMP",        L"TMP"};

// Names compare without letter case, as Windows' do; the first spelling stays.
using Variables = std::map<std::wstring, std::pair<std::wstring, std::wstring>>;

void Put(Variables& variables, const std::wstring& name, const std::wstring& value) {
  variables[plat::ToLower(name)] = {name, value};
}

void PutMachineVariable(Variables& variables, const wchar_t* name) {
  wchar_t value[4096];
  const DWORD length = GetEnvironmentVariableW(name, value, static_cast<DWORD>(std::size(value)));
  if (length > 0 && length < std::size(value))
    Put(variables, name, std::wstring(value, length));
}

}  // namespace

BOOL CreateEnvironmentBlock(LPVOID* environment, HANDLE token, BOOL inherit) {
  if (environment == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *environment = nullptr;
  Variables variables;
  if (inherit) {
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
      const char* equals = std::strchr(*entry, '=');
      if (equals != nullptr && equals != *entry)
        Put(variables, plat::FromUtf8(std::string(*entry, static_cast<size_t>(equals - *entry))),
            plat::FromUtf8(equals + 1));
    }
  }
  for (const wchar_t* name : kSystemVariables)
    PutMachineVariable(variables, name);
  Put(variables, L"ComSpec", L"C:\\Windows\\system32\\cmd.exe");
  Put(variables, L"OS", L"Windows_NT");
  if (token != nullptr)
    for (const wchar_t* name : kUserVariables)
      PutMachineVariable(variables, name);
  // The session belongs to the token, and without one to this process: a block made in a
  // service stays in the service's session.
  if (const char* session = std::getenv("KOVO_SESSION"))
    Put(variables, L"KOVO_SESSION", plat::FromUtf8(session));

  std::wstring block;
  for (const auto& [key, entry] : variables) {
    block += entry.first + L"=" + entry.second;
    block.push_back(L'\0');
  }
  block.push_back(L'\0');
  auto* copy = static_cast<wchar_t*>(std::malloc(block.size() * sizeof(wchar_t)));
  if (copy == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  std::memcpy(copy, block.data(), block.size() * sizeof(wchar_t));
  *environment = copy;
  return TRUE;
}

BOOL DestroyEnvironmentBlock(LPVOID environment) {
  if (environment == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::free(environment);
  return TRUE;
}
