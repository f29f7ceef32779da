// Named pipes over Unix sequenced-packet sockets, which keep message boundaries as a
// message-mode pipe does. Each pipe is the socket <root>/run/pipes/<name>, the name folded to
// lower case and every byte outside [a-z0-9 ._-] written as %XX.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "machine_clock.h"
#include "plat/machine.h"
#include "plat/pipe_server.h"
#include "plat/text.h"
#include "win32/pipes.h"

namespace plat {
namespace {

constexpr size_t kLongestMessage = 1 << 20;

// Works on UTF-8 bytes, not characters, so one letter can become several escapes: é is the bytes
// C3 A9 and gives %C3%A9. A slash becomes %2F, so the result holds no path separator, and the
// percent sign itself becomes %25, so an escape cannot be confused with a name that spells one
// out.
std::string EncodeName(std::wstring_view name) {
  std::string utf8 = ToUtf8(ToLower(name));
  std::string out;
  for (unsigned char c : utf8) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == '.' || c == '_' ||
        c == '-') {
      out.push_back(static_cast<char>(c));
    } else {
      // Room for the percent sign, two hex digits and the terminating null.
      char escaped[4];
      std::snprintf(escaped, sizeof(escaped), "%%%02X", c);
      out += escaped;
    }
  }
  return out;
}

// A socket address for a path that may be longer than sun_path: the folder is opened and named
// through /proc/self/fd. The folder descriptor must stay open while the address is used.
class SocketAddress {
 public:
  explicit SocketAddress(const std::string& path) {
    size_t slash = path.rfind('/');
    std::string folder = path.substr(0, slash);
    std::string name = path.substr(slash + 1);
    std::string direct = path;
    // A path as long as sun_path is already too long, because the terminating null must fit as
    // well. With the folder open as descriptor 7, the address becomes /proc/self/fd/7/ plus the
    // name, so only the name's length still matters.
    if (direct.size() >= sizeof(address_.sun_path)) {
      folder_ = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      direct = "/proc/self/fd/" + std::to_string(folder_) + "/" + name;
    }
    address_.sun_family = AF_UNIX;
    // Two ways to be valid: the path was used as it is, or the folder was opened. If open failed,
    // folder_ is -1 and direct no longer equals path, so the address is refused. A long encoded
    // name can still fail the size test even through the descriptor.
    valid_ = direct.size() < sizeof(address_.sun_path) && (folder_ >= 0 || direct == path);
    if (valid_)
      std::memcpy(address_.sun_path, direct.c_str(), direct.size() + 1);
  }
  ~SocketAddress() {
    if (folder_ >= 0)
      close(folder_);
  }
  bool valid() const { return valid_; }
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address_); }
  socklen_t size() const { return sizeof(address_); }

 private:
  sockaddr_un address_{};
  int folder_ = -1;
  bool valid_ = false;
};

// The time-out runs on the machine clock; poll cannot be woken by a move of it, so a timed wait
// polls in short slices and looks at the clock after each.
bool WaitReadable(int socket, uint32_t timeoutMs) {
  pollfd poller{socket, POLLIN, 0};
  const clock::Deadline deadline(timeoutMs);
  const int sliceMs = static_cast<int>(clock::kUnwakeableSlice.count());
  for (;;) {
    // The poll comes before the deadline check, so a connection that is already waiting is found
    // even when the time has run out. A slice that ends empty and an interrupted call both go on
    // to that check; other poll errors end the wait.
    int ready = poll(&poller, 1, deadline.PollMilliseconds(sliceMs));
    if (ready > 0)
      return true;
    if (ready < 0 && errno != EINTR)
      return false;
    if (deadline.Passed())
      return false;
  }
}

// SO_PEERCRED gives the ids that the kernel noted when the connection was made, not ones sent in a
// message.
ucred PeerCredentials(int socket) {
  ucred credentials{};
  socklen_t size = sizeof(credentials);
  if (getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
    credentials = ucred{};
  return credentials;
}

}  // namespace

// Turns a pipe path into its socket path and creates the folders on the way, for servers and
// clients alike. An empty string means failure, with the reason in error when that is not null.
// For \\.\pipe\Foo Bar the server part is a dot, the rest is pipe\Foo Bar, and the result ends in
// /run/pipes/foo bar.
std::string NamedPipeSocketPath(std::wstring_view pipePath, uint32_t* error) {
  auto fail = [error](uint32_t code) {
    if (error != nullptr)
      *error = code;
    return std::string();
  };
  if (pipePath.size() < 2 || pipePath[0] != L'\\' || pipePath[1] != L'\\')
    return fail(ERROR_INVALID_NAME);
  size_t serverEnd = pipePath.find(L'\\', 2);
  if (serverEnd == std::wstring_view::npos)
    return fail(ERROR_INVALID_NAME);
  std::wstring_view server = pipePath.substr(2, serverEnd - 2);
  std::wstring_view rest = pipePath.substr(serverEnd + 1);
  // Six characters are the five of the prefix and at least one of the name. The prefix matches in
  // either case, and EncodeName folds the name, so the case of a pipe path does not matter.
  if (rest.size() < 6 || !EqualsNoCase(rest.substr(0, 5), L"pipe\\"))
    return fail(ERROR_INVALID_NAME);
  if (server != L".")
    return fail(ERROR_BAD_NETPATH);
  std::wstring_view name = rest.substr(5);
  // The limit counts wide characters before encoding; the encoded file name can be several times
  // longer.
  if (name.empty() || name.size() > 256)
    return fail(ERROR_INVALID_NAME);
  std::string root;
  if (!FindMachineRoot(&root))
    return fail(ERROR_PATH_NOT_FOUND);
  std::string run = root + "/run";
  // The result can be ignored: if run is neither there nor created, the mkdir for pipes below
  // fails and reports it. Both come after the name checks, so a malformed path creates nothing.
  mkdir(run.c_str(), 0755);
  std::string folder = run + "/pipes";
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return fail(ERROR_PATH_NOT_FOUND);
  if (error != nullptr)
    *error = ERROR_SUCCESS;
  return folder + "/" + EncodeName(name);
}

// Takes ownership of the socket; the destructor closes it, so the caller must not.
NamedPipeConnection::NamedPipeConnection(int socket) : socket_(socket) {}

NamedPipeConnection::~NamedPipeConnection() {
  close(socket_);
}

bool NamedPipeConnection::Read(std::string* message, size_t maxSize) {
  std::vector<char> buffer(std::min(maxSize, kLongestMessage) + 1);
  ssize_t received;
  do {
    // With MSG_TRUNC recv returns the message's full length even when the buffer is smaller. With
    // maxSize 10, a message of 25 bytes returns 25 and is refused instead of being passed on cut
    // short; it has left the queue by then.
    received = recv(socket_, buffer.data(), buffer.size(), MSG_TRUNC);
  } while (received < 0 && errno == EINTR);
  // Zero is what recv gives once the peer has closed, so it counts as failure. The caller's string
  // is left untouched on each failure.
  if (received <= 0 || static_cast<size_t>(received) > maxSize)
    return false;
  message->assign(buffer.data(), static_cast<size_t>(received));
  return true;
}

bool NamedPipeConnection::Write(std::string_view message) {
  ssize_t sent;
  do {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE would
    // by default end the process.
    sent = send(socket_, message.data(), message.size(), MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent >= 0 && static_cast<size_t>(sent) == message.size();
}

uint32_t NamedPipeConnection::ClientProcessId() const {
  return static_cast<uint32_t>(PeerCredentials(socket_).pid);
}

uint32_t NamedPipeConnection::ClientUserId() const {
  return static_cast<uint32_t>(PeerCredentials(socket_).uid);
}

NamedPipeServer::NamedPipeServer(int socket, std::string path)
    : socket_(socket), path_(std::move(path)) {}

NamedPipeServer::~NamedPipeServer() {
  // Closing the socket does not remove the file that bind created, so it is unlinked too.
  // Connections already accepted have their own descriptors and go on working.
  close(socket_);
  unlink(path_.c_str());
}

std::unique_ptr<NamedPipeServer> NamedPipeServer::Create(std::wstring_view pipePath,
                                                         uint32_t* error) {
  uint32_t status = ERROR_SUCCESS;
  std::string path = NamedPipeSocketPath(pipePath, &status);
  auto fail = [error](uint32_t code) {
    if (error != nullptr)
      *error = code;
    return std::unique_ptr<NamedPipeServer>();
  };
  if (path.empty())
    return fail(status);
  // Stays in scope until the last bind or connect below, since a long path is reached through the
  // descriptor it holds.
  SocketAddress address(path);
  if (!address.valid())
    return fail(ERROR_FILENAME_EXCED_RANGE);
  int listener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (listener < 0)
    return fail(ERROR_NOT_ENOUGH_MEMORY);
  if (bind(listener, address.get(), address.size()) != 0) {
    // A socket left by a server that died is taken over; a live one keeps its pipe.
    int probe = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    // Connecting succeeds only where a socket is listening; a file left behind refuses. A live
    // server sees this probe as a client that closes without sending anything.
    bool live = probe >= 0 && connect(probe, address.get(), address.size()) == 0;
    if (probe >= 0)
      close(probe);
    if (live || errno == EACCES || unlink(path.c_str()) != 0 ||
        bind(listener, address.get(), address.size()) != 0) {
      close(listener);
      return fail(ERROR_PIPE_BUSY);
    }
  }
  if (listen(listener, 16) != 0) {
    close(listener);
    // From bind onwards the socket file exists, so a failure here must remove it as well. The
    // unlink takes the full path, which the sun_path limit does not touch.
    unlink(path.c_str());
    return fail(ERROR_PIPE_BUSY);
  }
  if (error != nullptr)
    *error = ERROR_SUCCESS;
  return std::unique_ptr<NamedPipeServer>(new NamedPipeServer(listener, path));
}

std::unique_ptr<NamedPipeConnection> NamedPipeServer::Accept(uint32_t timeoutMs) {
  // A listening socket becomes readable when a connection is waiting. A time-out and an error both
  // give null, so the caller cannot tell them apart.
  if (!WaitReadable(socket_, timeoutMs))
    return nullptr;
  // The accepted socket does not inherit close-on-exec from the listener, so the flag is asked for
  // again.
  int client = accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC);
  if (client < 0)
    return nullptr;
  return std::make_unique<NamedPipeConnection>(client);
}

}  // namespace plat

// One whole exchange over a fresh connection: connect, send the request as one message, take one
// message as the reply, close.
BOOL CallNamedPipeW(LPCWSTR namedPipeName, LPVOID inBuffer, DWORD inBufferSize, LPVOID outBuffer,
                    DWORD outBufferSize, LPDWORD bytesRead, DWORD /*timeout*/) {
  if (namedPipeName == nullptr || bytesRead == nullptr ||
      (inBuffer == nullptr && inBufferSize != 0) || (outBuffer == nullptr && outBufferSize != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *bytesRead = 0;
  try {
    uint32_t error = ERROR_SUCCESS;
    std::string path = plat::NamedPipeSocketPath(namedPipeName, &error);
    if (path.empty()) {
      SetLastError(error);
      return FALSE;
    }
    plat::SocketAddress address(path);
    // Create refuses the same unusable addresses, so no server can be listening here and the pipe
    // counts as missing.
    if (!address.valid()) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return FALSE;
    }
    int pipe = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (pipe < 0) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return FALSE;
    }
    // No pipe, or a socket whose server is gone: Windows reports both as a missing pipe.
    if (connect(pipe, address.get(), address.size()) != 0) {
      close(pipe);
      SetLastError(ERROR_FILE_NOT_FOUND);
      return FALSE;
    }
    // The connection owns the descriptor from here on, so the returns below need no close, unlike
    // the failed connect above.
    plat::NamedPipeConnection connection(pipe);
    if (!connection.Write(std::string_view(static_cast<const char*>(inBuffer), inBufferSize))) {
      SetLastError(ERROR_BROKEN_PIPE);
      return FALSE;
    }
    // At least one byte, so that recv has a real buffer when the caller asks for no reply data.
    std::vector<char> reply(std::max<DWORD>(outBufferSize, 1));
    ssize_t received;
    do {
      received = recv(pipe, reply.data(), reply.size(), MSG_TRUNC);
    } while (received < 0 && errno == EINTR);
    if (received <= 0) {
      SetLastError(ERROR_BROKEN_PIPE);
      return FALSE;
    }
    // With room for 4 bytes and a reply of 10, recv fills 4 and returns 10: 4 are copied and
    // counted, and the call ends with ERROR_MORE_DATA. The other 6 are lost, as the connection
    // closes on return.
    DWORD copied =
        static_cast<DWORD>(std::min<size_t>(static_cast<size_t>(received), outBufferSize));
    // When outBufferSize is zero, outBuffer may be null and must not reach memcpy.
    if (copied > 0)
      std::memcpy(outBuffer, reply.data(), copied);
    *bytesRead = copied;
    if (static_cast<size_t>(received) > outBufferSize) {
      SetLastError(ERROR_MORE_DATA);
      return FALSE;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
  } catch (...) {
    // Exceptions must not leave a Win32-style call, so whatever is thrown above is reported as
    // lack of memory.
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
}

// A single connection attempt decides the answer, and a path that cannot be addressed counts as a
// missing pipe.
BOOL WaitNamedPipeW(LPCWSTR namedPipeName, DWORD /*timeout*/) {
  if (namedPipeName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  try {
    uint32_t error = ERROR_SUCCESS;
    std::string path = plat::NamedPipeSocketPath(namedPipeName, &error);
    if (path.empty()) {
      SetLastError(error);
      return FALSE;
    }
    plat::SocketAddress address(path);
    int probe = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (probe < 0) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return FALSE;
    }
    // A probe connection that the server sees close at once, before any request.
    bool live = address.valid() && connect(probe, address.get(), address.size()) == 0;
    close(probe);
    SetLastError(live ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
    return live ? TRUE : FALSE;
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
}
