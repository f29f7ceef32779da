/*
 * Checks both promises of a held port with real sockets: a connection to it is refused, and a
 * second bind of the same address fails.
 */
#include "refusing_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include <gtest/gtest.h>

namespace {

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  return address;
}

// The error of a connection to the port, 0 when it is taken.
int ConnectError(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = Loopback(port);
  const int result = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  // Read before close, which may overwrite errno.
  const int error = result == 0 ? 0 : errno;
  close(fd);
  return error;
}

TEST(RefusingPort, RefusesConnectionsAndNobodyElseBindsItWhileHeld) {
  plat::testing::RefusingPort held;
  ASSERT_GT(held.port(), 0);
  EXPECT_EQ(ConnectError(held.port()), ECONNREFUSED);
  // Neither socket sets an address reuse option, so the second bind must fail with EADDRINUSE;
  // errno is checked right after it, before another call can change it.
  const int other = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = Loopback(held.port());
  EXPECT_NE(bind(other, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(errno, EADDRINUSE);
  close(other);
}

}  // namespace
