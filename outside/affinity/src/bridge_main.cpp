// AffinityBridgeX64.exe: the maker's 64-bit helper that sets the affinity of a thread of a
// (32-bit) client process. It serves "\\.\pipe\KOVO SETTHREADAFFINITYMASK", one request record
// per call:
//   u32 command 0x80000001, u32 0, u64 thread (here: the client's thread id), u64 mask
// and answers u32 result (1 done, 0 refused), u32 the Windows error, u64 the previous mask. Only a
// thread of the process that sends the request is changed. Each request is a JSON line of
// <root>/hardware/affinity-bridge.jsonl. One bridge serves a machine; it ends when the machine's
// root goes away.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "plat/pipe_server.h"
#include "win32.h"

namespace {

constexpr uint32_t kSetThreadAffinity = 0x80000001u;
constexpr uint32_t kPollMs = 500;

uint64_t Field(const std::string& bytes, size_t offset, size_t width) {
  uint64_t value = 0;
  for (size_t i = 0; i < width; ++i)
    value |= static_cast<uint64_t>(static_cast<uint8_t>(bytes[offset + i])) << (8 * i);
  return value;
}

std::string Reply(uint32_t result, uint32_t error, uint64_t previous) {
  std::string reply(16, '\0');
  for (size_t i = 0; i < 4; ++i) {
    reply[i] = static_cast<char>(result >> (8 * i));
    reply[4 + i] = static_cast<char>(error >> (8 * i));
  }
  for (size_t i = 0; i < 8; ++i)
    reply[8 + i] = static_cast<char>(previous >> (8 * i));
  return reply;
}

std::string Hex(const std::string& bytes) {
  std::string out;
  char digits[3];
  for (unsigned char c : bytes) {
    std::snprintf(digits, sizeof(digits), "%02x", c);
    out += digits;
  }
  return out;
}

bool ThreadBelongsTo(uint32_t threadId, uint32_t processId) {
  struct stat info;
  std::string task = "/proc/" + std::to_string(processId) + "/task/" + std::to_string(threadId);
  return stat(task.c_str(), &info) == 0;
}

void Journal(const std::string& root, const nlohmann::json& entry) {
  std::string folder = root + "/hardware";
  mkdir(folder.c_str(), 0755);
  std::ofstream out(folder + "/affinity-bridge.jsonl", std::ios::app);
  out << entry.dump() << "\n";
}

std::string Serve(const std::string& request, uint32_t client, nlohmann::json* entry) {
  (*entry)["client"] = client;
  (*entry)["request"] = Hex(request);
  if (request.size() != 24 || Field(request, 0, 4) != kSetThreadAffinity ||
      Field(request, 4, 4) != 0 || Field(request, 8, 8) > 0xFFFFFFFFull) {
    (*entry)["ok"] = false;
    return Reply(0, ERROR_INVALID_PARAMETER, 0);
  }
  uint32_t threadId = static_cast<uint32_t>(Field(request, 8, 8));
  uint64_t mask = Field(request, 16, 8);
  (*entry)["thread"] = threadId;
  (*entry)["mask"] = mask;
  if (!ThreadBelongsTo(threadId, client)) {
    (*entry)["ok"] = false;
    return Reply(0, ERROR_ACCESS_DENIED, 0);
  }
  HANDLE thread =
      OpenThread(THREAD_SET_INFORMATION | THREAD_QUERY_LIMITED_INFORMATION, FALSE, threadId);
  if (thread == nullptr) {
    (*entry)["ok"] = false;
    return Reply(0, GetLastError(), 0);
  }
  DWORD_PTR previous = SetThreadAffinityMask(thread, static_cast<DWORD_PTR>(mask));
  DWORD error = GetLastError();
  CloseHandle(thread);
  (*entry)["ok"] = previous != 0;
  return Reply(previous != 0 ? 1 : 0, previous != 0 ? ERROR_SUCCESS : error, previous);
}

}  // namespace

int main() {
  std::string root;
  if (!plat::FindMachineRoot(&root)) {
    std::fprintf(stderr, "AffinityBridgeX64: no machine root (set KOVO_MACHINE)\n");
    return 2;
  }
  uint32_t error = 0;
  auto server = plat::NamedPipeServer::Create(L"\\\\.\\pipe\\KOVO SETTHREADAFFINITYMASK", &error);
  if (server == nullptr)
    return error == ERROR_PIPE_BUSY ? 0 : 1;  // another bridge already serves the machine
  const std::string description = root + "/machine.json";
  for (;;) {
    auto connection = server->Accept(kPollMs);
    if (connection == nullptr) {
      if (access(description.c_str(), F_OK) != 0)
        return 0;
      continue;
    }
    std::string request;
    if (!connection->Read(&request, 4096))
      continue;  // a probe or a client that left
    nlohmann::json entry = nlohmann::json::object();
    std::string reply = Serve(request, connection->ClientProcessId(), &entry);
    Journal(root, entry);
    connection->Write(reply);
  }
}
