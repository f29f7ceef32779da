// The server end of a named pipe of the machine (win32/pipes.h): what a stand-in that serves a
// pipe needs, one client at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "kovo/export.h"

namespace plat {

class KOVO_EXPORT NamedPipeConnection {
 public:
  explicit NamedPipeConnection(int socket);
  ~NamedPipeConnection();
  NamedPipeConnection(const NamedPipeConnection&) = delete;
  NamedPipeConnection& operator=(const NamedPipeConnection&) = delete;

  // One message of at most maxSize bytes (a longer one fails); false when the client is gone.
  bool Read(std::string* message, size_t maxSize);
  bool Write(std::string_view message);
  // The process id and user id of the client, as the kernel reports them.
  uint32_t ClientProcessId() const;
  uint32_t ClientUserId() const;

 private:
  int socket_;
};

class KOVO_EXPORT NamedPipeServer {
 public:
  // Serves "\\.\pipe\NAME". Null with *error = ERROR_PIPE_BUSY when a live server already serves
  // it, ERROR_INVALID_NAME for a malformed name, ERROR_PATH_NOT_FOUND without a machine root.
  static std::unique_ptr<NamedPipeServer> Create(std::wstring_view pipePath, uint32_t* error);
  ~NamedPipeServer();
  NamedPipeServer(const NamedPipeServer&) = delete;
  NamedPipeServer& operator=(const NamedPipeServer&) = delete;

  // The next client, waiting at most timeoutMs (0xFFFFFFFF: without limit); null on timeout.
  std::unique_ptr<NamedPipeConnection> Accept(uint32_t timeoutMs);

 private:
  NamedPipeServer(int socket, std::string path);
  int socket_;
  std::string path_;
};

// The socket path of a pipe name ("\\.\pipe\NAME"); empty with *error set as CallNamedPipeW
// would set it.
KOVO_EXPORT std::string NamedPipeSocketPath(std::wstring_view pipePath, uint32_t* error);

}  // namespace plat
