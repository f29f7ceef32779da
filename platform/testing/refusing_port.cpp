/*
 * Binds a TCP socket to loopback with port 0, so the system picks a free port, and reads the
 * number back with getsockname. Without a listen call, connections are refused.
 */
#include "refusing_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace plat::testing {

RefusingPort::RefusingPort() {
  socket_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket_ < 0)
    throw std::runtime_error(std::string("no socket: ") + std::strerror(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (bind(socket_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    // Kept before close, which may change errno; no destructor runs after this throw.
    const std::string why = std::strerror(errno);
    close(socket_);
    throw std::runtime_error("no loopback port: " + why);
  }
  port_ = ntohs(address.sin_port);
}

RefusingPort::~RefusingPort() {
  close(socket_);
}

}  // namespace plat::testing
