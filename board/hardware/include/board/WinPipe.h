// The thread affinity bridge. A 32-bit process can name only the first 32 logical processors in
// an affinity mask, so on machines with 16 or more FAN asks the maker's 64-bit helper
// AffinityBridgeX64.exe, through the named pipe "KOVO SETTHREADAFFINITYMASK", to set the
// affinity of FAN's thread from outside.
#pragma once

#include <cstdint>
#include <string>

#include "win32.h"

namespace mirel {

template <typename char_t>
class BasicNamedPipe {
 public:
  BasicNamedPipe() = default;
  ~BasicNamedPipe() { Close(); }
  BasicNamedPipe(const BasicNamedPipe&) = delete;
  BasicNamedPipe& operator=(const BasicNamedPipe&) = delete;

  // One request and one reply over "\\<server>\PIPE\<name>".
  static bool Call(const char_t* server, const char_t* name, void* request, DWORD requestSize,
                   void* reply, DWORD replyCapacity, DWORD* bytesRead, DWORD timeout);
  bool Close();

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

}  // namespace mirel

// The request record that the bridge reads (24 bytes, little-endian).
inline constexpr DWORD kBridgeSetThreadAffinity = 0x80000001u;
inline constexpr size_t kBridgeRequestSize = 24;
inline constexpr wchar_t kBridgePipeName[] = L"KOVO SETTHREADAFFINITYMASK";
inline constexpr wchar_t kBridgeProgramName[] = L"AffinityBridgeX64.exe";

class SetThreadAffinityMaskEx {
 public:
  static SetThreadAffinityMaskEx& GetInstance();

  // bridgeFolder: where AffinityBridgeX64.exe lies, with its trailing backslash; empty: the folder
  // of the process's program. Throws std::runtime_error("Unable to dispatch
  // AffinityBridgeX64.exe") on a machine with 16 or more logical processors when the bridge is
  // neither running from that folder nor startable.
  explicit SetThreadAffinityMaskEx(std::wstring bridgeFolder = std::wstring());
  virtual ~SetThreadAffinityMaskEx();
  SetThreadAffinityMaskEx(const SetThreadAffinityMaskEx&) = delete;
  SetThreadAffinityMaskEx& operator=(const SetThreadAffinityMaskEx&) = delete;

  // Moves the calling thread to the processors of mask. The index only chooses the way: below 16
  // SetThreadAffinityMask (its result, the previous mask), else the bridge (the mask, or 0 when
  // the bridge could not be asked).
  DWORD_PTR SetAffinity(int64_t cpuIndex, uint64_t mask);
  bool SendRequest(uint64_t threadHandle, uint64_t mask);
  bool HasBridge() const { return bridge_ != nullptr; }

 private:
  bool StartBridge();
  bool ShareCurrentThread(uint64_t* handleInBridge);
  std::wstring bridgePath_;
  HANDLE bridge_ = nullptr;
};

// Starts program with arguments (never through a shell) in the program's folder, shown or hidden.
// Without wait: the process handle, which the caller closes. With wait: INVALID_HANDLE_VALUE once
// the program ended within timeout ms, its exit code in *exitCode (no handle is kept). Null when
// it could not start (after the message box "CreateProcess failed (%d).\n") or did not end.
HANDLE StartProcess(const std::wstring& program, const std::wstring& arguments, bool wait,
                    bool show, DWORD timeout, DWORD* exitCode = nullptr);
// A running process whose program file is exactly `programPath` (without regard to letter case),
// opened with only `access`; null when there is none. A process of the same name elsewhere does
// not count.
HANDLE FindProcessByPath(const std::wstring& programPath, DWORD access);
// The part of a path up to and including its last backslash; empty when it has none.
std::wstring GetDirectoryPart(const std::wstring& path);
