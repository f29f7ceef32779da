// A loopback port that refuses every connection: bound and never listening, and held for the
// life of the object, so that no other test's server can take it meanwhile (a server that was
// started and stopped would free its port for anyone).
#pragma once

namespace plat::testing {

class RefusingPort {
 public:
  // Throws std::runtime_error when no port can be held.
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;

  int port() const { return port_; }

 private:
  int socket_ = -1;
  int port_ = 0;
};

}  // namespace plat::testing
