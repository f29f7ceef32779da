#include "board/WinPipe.h"

#include <cstring>
#include <stdexcept>
#include <vector>

#include "board/LateBinding.h"

#ifndef PROCESS_DUP_HANDLE
#define PROCESS_DUP_HANDLE 0x0040
#endif

namespace {

constexpr DWORD kBridgeStartWaitMs = 5000;
constexpr DWORD kBridgeStartStepMs = 5;

std::wstring ProgramFolder() {
  std::vector<WCHAR> path(MAX_PATH);
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0)
      return std::wstring();
    if (length < path.size() - 1)
      return GetDirectoryPart(std::wstring(path.data(), length));
    path.resize(path.size() * 2);
  }
}

std::wstring BridgePipePath() {
  return std::wstring(L"\\\\.\\PIPE\\") + kBridgePipeName;
}

}  // namespace

namespace mirel {

template <typename char_t>
bool BasicNamedPipe<char_t>::Call(const char_t* server, const char_t* name, void* request,
                                  DWORD requestSize, void* reply, DWORD replyCapacity,
                                  DWORD* bytesRead, DWORD timeout) {
  std::wstring path = std::wstring(L"\\\\") + server + L"\\PIPE\\" + name;
  if (CallNamedPipeW(path.c_str(), request, requestSize, reply, replyCapacity, bytesRead, timeout))
    return true;
  DebugPrint("[BasicNamedPipe<char_t>::Call] failed, GetLastError returned %d",
             static_cast<int>(GetLastError()));
  return false;
}

template <typename char_t>
bool BasicNamedPipe<char_t>::Close() {
  if (handle_ == INVALID_HANDLE_VALUE)
    return true;
  bool closed = CloseHandle(handle_) != FALSE;
  if (!closed)
    DebugPrint("[BasicNamedPipe::Close] failed! GetLastError returned %d",
               static_cast<int>(GetLastError()));
  handle_ = INVALID_HANDLE_VALUE;
  return closed;
}

template class BasicNamedPipe<wchar_t>;

}  // namespace mirel

std::wstring GetDirectoryPart(const std::wstring& path) {
  size_t slash = path.rfind(L'\\');
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

HANDLE FindProcessByPath(const std::wstring& programPath, DWORD access) {
  std::wstring wantedName = programPath.substr(GetDirectoryPart(programPath).size());
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE || snapshot == nullptr)
    return nullptr;
  HANDLE found = nullptr;
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snapshot, &entry); more && found == nullptr;
       more = Process32NextW(snapshot, &entry)) {
    if (lstrcmpiW(entry.szExeFile, wantedName.c_str()) != 0)
      continue;
    HANDLE process =
        OpenProcess(access | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
    if (process == nullptr)
      continue;
    WCHAR image[MAX_PATH * 2] = {};
    DWORD size = MAX_PATH * 2;
    // Only the program at the expected path: anyone can start a program of that name elsewhere.
    if (QueryFullProcessImageNameW(process, 0, image, &size) &&
        lstrcmpiW(image, programPath.c_str()) == 0)
      found = process;
    else
      CloseHandle(process);
  }
  CloseHandle(snapshot);
  return found;
}

HANDLE StartProcess(const std::wstring& program, const std::wstring& arguments, bool wait,
                    bool show, DWORD timeout, DWORD* exitCode) {
  // The program is named on its own and quoted as the first word, so a folder with blanks cannot
  // change which program runs; the child starts in the program's folder without changing ours.
  std::wstring commandLine = L"\"" + program + L"\"";
  if (!arguments.empty())
    commandLine += L" " + arguments;
  std::vector<WCHAR> line(commandLine.begin(), commandLine.end());
  line.push_back(L'\0');
  std::wstring folder = GetDirectoryPart(program);
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = show ? SW_SHOWNORMAL : SW_HIDE;
  PROCESS_INFORMATION info = {};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      folder.empty() ? nullptr : folder.c_str(), &startup, &info)) {
    WCHAR text[64];
    swprintf_s(text, 64, L"CreateProcess failed (%d).\n", static_cast<int>(GetLastError()));
    MessageBoxW(nullptr, text, L"Error", MB_OK);
    return nullptr;
  }
  if (info.hThread != nullptr)
    CloseHandle(info.hThread);
  if (!wait)
    return info.hProcess;
  if (WaitForSingleObject(info.hProcess, timeout) != WAIT_OBJECT_0) {
    CloseHandle(info.hProcess);
    return nullptr;
  }
  DWORD code = 0;
  GetExitCodeProcess(info.hProcess, &code);
  if (exitCode != nullptr)
    *exitCode = code;
  CloseHandle(info.hProcess);
  return INVALID_HANDLE_VALUE;  // ended; no handle is kept
}

SetThreadAffinityMaskEx& SetThreadAffinityMaskEx::GetInstance() {
  static auto* instance = new SetThreadAffinityMaskEx();
  return *instance;
}

SetThreadAffinityMaskEx::SetThreadAffinityMaskEx(std::wstring bridgeFolder) {
  SYSTEM_INFO info = {};
  GetSystemInfo(&info);
  if (info.dwNumberOfProcessors < 16)
    return;
  bridgePath_ = (bridgeFolder.empty() ? ProgramFolder() : bridgeFolder) + kBridgeProgramName;
  bridge_ = FindProcessByPath(bridgePath_, PROCESS_DUP_HANDLE);
  if (bridge_ == nullptr && !StartBridge())
    throw std::runtime_error("Unable to dispatch AffinityBridgeX64.exe");
}

SetThreadAffinityMaskEx::~SetThreadAffinityMaskEx() {
  if (bridge_ != nullptr)
    CloseHandle(bridge_);
}

// Started by its full path, and the handle from the start is the one kept: looking the process
// up by name afterwards could find another program of that name.
bool SetThreadAffinityMaskEx::StartBridge() {
  bridge_ = StartProcess(bridgePath_, std::wstring(), false, false, 0);
  if (bridge_ == nullptr)
    return false;
  std::wstring pipe = BridgePipePath();
  for (DWORD waited = 0; waited < kBridgeStartWaitMs; waited += kBridgeStartStepMs) {
    if (WaitNamedPipeW(pipe.c_str(), NMPWAIT_USE_DEFAULT_WAIT))
      return true;
    if (WaitForSingleObject(bridge_, kBridgeStartStepMs) == WAIT_OBJECT_0)
      break;  // the bridge ended before it served its pipe
  }
  CloseHandle(bridge_);
  bridge_ = nullptr;
  return false;
}

// On Windows the thread handle is duplicated into the bridge with THREAD_SET_INFORMATION |
// THREAD_QUERY_LIMITED_INFORMATION only. The platform layer has no handles that cross processes:
// here the bridge receives the thread id and opens the thread itself, and it accepts only
// threads of the process that sends the request.
bool SetThreadAffinityMaskEx::ShareCurrentThread(uint64_t* handleInBridge) {
  if (bridge_ == nullptr)
    return false;
  DWORD exitCode = 0;
  if (!GetExitCodeProcess(bridge_, &exitCode) || exitCode != STILL_ACTIVE)
    return false;
  *handleInBridge = GetCurrentThreadId();
  return true;
}

DWORD_PTR SetThreadAffinityMaskEx::SetAffinity(int64_t cpuIndex, uint64_t mask) {
  if (cpuIndex < 16)
    return SetThreadAffinityMask(GetCurrentThread(), static_cast<DWORD_PTR>(mask & 0xFFFFFFFFull));
  uint64_t handle = 0;
  if (!ShareCurrentThread(&handle) || handle == 0 || !SendRequest(handle, mask))
    return 0;
  return static_cast<DWORD_PTR>(mask);
}

bool SetThreadAffinityMaskEx::SendRequest(uint64_t threadHandle, uint64_t mask) {
  BYTE request[kBridgeRequestSize] = {};
  auto put = [&request](size_t offset, uint64_t value, size_t width) {
    for (size_t i = 0; i < width; ++i)
      request[offset + i] = static_cast<BYTE>(value >> (8 * i));
  };
  put(0, kBridgeSetThreadAffinity, 4);
  put(4, 0, 4);
  put(8, threadHandle, 8);
  put(16, mask, 8);
  std::vector<BYTE> reply(4096);
  DWORD bytesRead = 0;
  return mirel::BasicNamedPipe<wchar_t>::Call(L".", kBridgePipeName, request, kBridgeRequestSize,
                                              reply.data(), 1024, &bytesRead, NMPWAIT_WAIT_FOREVER);
}
