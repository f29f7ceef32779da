#include "ProcessUtilities.h"

#include <cstring>
#include <memory>

#include "FileLog.h"
#include "PluginPaths.h"
#include "frame/signer_checked_file.h"
#include "win32.h"
#include "win32/owners.h"

namespace boarddesk {

bool StartCheckedProgram(const std::wstring& path, const wchar_t* arguments, const wchar_t* folder,
                         PROCESS_INFORMATION* process) {
  if (path.empty() || path.size() >= kMaxPathCharacters || !CheckSignerSubject(path.c_str()))
    return false;
  SignerCheckedFile file(path);
  return file.Start(arguments, CREATE_NO_WINDOW, folder, process);
}

uint32_t GetProcessIdByName(const std::wstring& exeName) {
  ScopedKernelHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot)
    return 0;
  uint32_t found = 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snapshot.Get(), &entry); more;
       more = Process32NextW(snapshot.Get(), &entry)) {
    if (exeName == entry.szExeFile) {
      found = entry.th32ProcessID;
      break;
    }
  }
  return found;
}

bool LaunchProgram(const wchar_t* programPath, const wchar_t* arguments) {
  if (programPath == nullptr || std::wcslen(programPath) >= kMaxPathCharacters)
    return false;
  const std::wstring path = programPath;
  // The check by name prints the signature's details; what starts is the file checked last,
  // through its open handle.
  const bool named = CheckSignerSubject(path.c_str());
  SignerCheckedFile file(path);
  if (!named || !file.trusted()) {
    ConsoleLog(L"[BOARDDESK][LaunchProgram] %s is Signature Error", path.c_str());
    return false;
  }
  return file.StartDetached(arguments, CREATE_NO_WINDOW);
}

bool RunProgramAndWait(const wchar_t* programPath, const wchar_t* arguments, uint32_t* exitCode) {
  const std::wstring path = programPath != nullptr ? programPath : L"";
  const bool named = CheckSignature(path.c_str(), true);
  SignerCheckedFile file(path);
  if (!named || !file.trusted()) {
    FileLog("Failed to check signature, path : %ls", path.c_str());
    return false;
  }
  PROCESS_INFORMATION process{};
  if (!file.Start(arguments, CREATE_NO_WINDOW, nullptr, &process) || process.hProcess == nullptr) {
    FileLog("ShellExecuteEx fail");
    return false;
  }
  CloseHandle(process.hThread);
  const ScopedKernelHandle program(process.hProcess);
  WaitForSingleObject(program.Get(), INFINITE);
  DWORD code = 0;
  const BOOL read = GetExitCodeProcess(program.Get(), &code);
  if (!read)
    return false;
  if (exitCode != nullptr)
    *exitCode = code;
  return true;
}

std::wstring GetRegistryString(const wchar_t* subKey, const wchar_t* valueName) {
  wchar_t buffer[1024] = {};
  // The size is in bytes, not characters. A value that doesn't fit in 1024 characters with its
  // terminator makes the call fail, and the result is then empty, just as for a missing value.
  DWORD size = sizeof(buffer);
  if (RegGetValueW(HKEY_LOCAL_MACHINE, subKey, valueName, RRF_RT_REG_SZ, nullptr, buffer, &size) !=
      ERROR_SUCCESS)
    return std::wstring();
  return buffer;
}

// With isFullPath false, the name is resolved through PluginFile; an empty result counts as a
// failed check.
bool CheckSignature(const wchar_t* name, bool isFullPath) {
  if (name == nullptr)
    return false;
  const std::wstring path = isFullPath ? std::wstring(name) : PluginFile(name);
  if (path.empty())
    return false;
  return CheckSignerSubject(path.c_str());
}

// The caller owns the returned array and must release it with delete[]. Null comes back for null
// input or a failed conversion.
wchar_t* AnsiToWide(const char* text) {
  if (text == nullptr)
    return nullptr;
  // Passing -1 makes the length include the terminator: "abc" measures 4, and the zeroed array
  // gets 5 elements.
  const int length = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  if (length <= 0)
    return nullptr;
  auto* wide = new wchar_t[static_cast<size_t>(length) + 1]();
  MultiByteToWideChar(CP_ACP, 0, text, -1, wide, length);
  return wide;
}

// Null text yields a pair of quotes with nothing between them, while a failed conversion yields
// empty text.
std::wstring QuoteToWString(const char* text) {
  const std::string quoted = std::string("'") + (text != nullptr ? text : "") + "'";
  std::unique_ptr<wchar_t[]> wide(AnsiToWide(quoted.c_str()));
  return wide != nullptr ? std::wstring(wide.get()) : std::wstring();
}

// Conversion goes through a null-terminated pointer, so the result ends at the first null
// character in the text.
std::wstring StringToWString(const std::string& text) {
  std::unique_ptr<wchar_t[]> wide(AnsiToWide(text.c_str()));
  return wide != nullptr ? std::wstring(wide.get()) : std::wstring();
}

}  // namespace boarddesk
