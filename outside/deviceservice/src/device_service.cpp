/*
 * Answers HTTP requests on a loopback socket from one background thread. Start opens the listener
 * and a stop pipe before it launches the thread; AcceptLoop then takes one client at a time, and
 * Serve reads its request head, answers and leaves the closing to the loop. Stop writes one byte
 * to the pipe and joins the thread before it closes the descriptors. Nobody reads that byte, so it
 * ends a wait in Serve and then still ends AcceptLoop.
 */
#include "device_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace deviceservice {
namespace {

// A request head larger than this is no request of the inventory's; the connection is closed.
constexpr size_t kLargestHead = 16 * 1024;

// Loops because send may take only part of the bytes. MSG_NOSIGNAL turns a client that hung up
// into an error return instead of a SIGPIPE that would end the process.
void SendAll(int socket, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0)
      return;
    sent += static_cast<size_t>(n);
  }
}

const char* Reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

}  // namespace

DeviceService::~DeviceService() {
  Stop();
}

void DeviceService::Start() {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0)
    throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port; getsockname then reads back which one it was.
  address.sin_port = 0;
  socklen_t length = sizeof(address);
  if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(listener_, 16) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      pipe2(stopPipe_, O_CLOEXEC) != 0) {
    // Taken before close, which may change errno. pipe2 comes last in the chain, so on any failure
    // only the listener needs closing.
    const std::string reason = std::strerror(errno);
    close(listener_);
    listener_ = -1;
    throw std::runtime_error("listening on 127.0.0.1: " + reason);
  }
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

// May be called repeatedly or without Start: the thread is then not joinable and the descriptors
// are -1.
void DeviceService::Stop() {
  if (acceptor_.joinable()) {
    const char byte = 0;
    (void)!write(stopPipe_[1], &byte, 1);
    acceptor_.join();
  }
  for (int* fd : {&listener_, &stopPipe_[0], &stopPipe_[1]}) {
    if (*fd >= 0)
      close(*fd);
    *fd = -1;
  }
}

void DeviceService::AcceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR)
        continue;
      return;
    }
    if (fds[1].revents != 0)
      return;
    if ((fds[0].revents & POLLIN) == 0)
      continue;
    const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0)
      continue;
    Serve(client);
    close(client);
  }
}

void DeviceService::Serve(int socket) {
  std::string head;
  char buffer[4096];
  // The head may arrive in pieces, so reading goes on until the blank line that ends it.
  while (head.find("\r\n\r\n") == std::string::npos) {
    pollfd fds[2] = {{socket, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) <= 0 || fds[1].revents != 0)
      return;
    const ssize_t n = recv(socket, buffer, sizeof buffer, 0);
    if (n <= 0)
      return;
    head.append(buffer, static_cast<size_t>(n));
    if (head.size() > kLargestHead)
      return;
  }
  // For "GET /a HTTP/1.1" the blanks are at 3 and 6, so the path is the 6 - 3 - 1 = 2 characters
  // "/a".
  const std::string line = head.substr(0, head.find("\r\n"));
  const size_t firstBlank = line.find(' ');
  const size_t secondBlank = line.find(' ', firstBlank + 1);
  const std::string method = line.substr(0, firstBlank);
  const std::string path = firstBlank == std::string::npos
                               ? std::string()
                               : line.substr(firstBlank + 1, secondBlank - firstBlank - 1);
  int status = 404;
  std::string body = "{}";
  if (method == "GET" && path == kDevicePagePath) {
    // Counted before the answer goes out, so a client that has its answer finds itself counted.
    ++pageRequests_;
    status = options_.httpStatus;
    body = options_.page;
  }
  SendAll(socket, "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) +
                      "\r\nContent-Type: application/json\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
}

}  // namespace deviceservice
