// The maker's local device service as far as the inventory reads it: plain HTTP/1.1 on a free port
// of 127.0.0.1, one answer per connection. GET of the device page answers `page`; any other path
// answers 404.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace deviceservice {

inline constexpr char kDevicePagePath[] =
    "/api/1/type/8/model/E7C8DA76-C9B9-4297-8681-DD878330AFE7/initialize/8888";

struct ServiceOptions {
  std::string page;      // the device page's body, sent as it is
  int httpStatus = 200;  // the status the page is answered with
};

class DeviceService {
 public:
  explicit DeviceService(ServiceOptions options) : options_(std::move(options)) {}
  ~DeviceService();
  DeviceService(const DeviceService&) = delete;
  DeviceService& operator=(const DeviceService&) = delete;

  // Listens on 127.0.0.1 at a free port; throws std::runtime_error when it cannot.
  void Start();
  void Stop();
  int port() const { return port_; }
  // Requests of the device page answered so far.
  int pageRequests() const { return pageRequests_.load(); }

 private:
  void AcceptLoop();
  void Serve(int socket);

  ServiceOptions options_;
  int listener_ = -1;
  int stopPipe_[2] = {-1, -1};
  int port_ = 0;
  std::thread acceptor_;
  std::atomic<int> pageRequests_{0};
};

}  // namespace deviceservice
