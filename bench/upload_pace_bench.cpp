// A 20 MB text uploaded in chunks to the upload server stand-in on 127.0.0.1 over TLS, against
// the protocol's own pace: the sum of its pauses (200 ms before each chunk and before the finish)
// plus a plain loopback copy of the same bytes. Prints the ratio (goal: at most 1.2) and the
// share of the upload's wall time that its thread spent on the CPU (TLS, MD5, base64).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <thread>

#include "file_status_controller.h"
#include "hosts_table.h"
#include "ratio_reporter.h"
#include "temp_machine.h"
#include "test_upload_server.h"
#include "tls_authority.h"
#include "upload_server.h"
#include "win32.h"

namespace {

namespace fs = std::filesystem;

constexpr int64_t kTextBytes = 20 * 1000 * 1000;
constexpr double kPauseSeconds = 0.2;

struct Setup {
  plat::testing::TempMachine machine{nlohmann::json{{"network", {{{"connected", true}}}}}};
  std::unique_ptr<uploadserver::UploadServer> server;
  std::string text;
  double cpuShare = 0;

  Setup() {
    const auto authority = uploadserver::InstallTestAuthority(machine.root());
    uploadserver::ServerOptions options;
    options.storeFolder = machine.Path("server");
    options.certificate = uploadserver::IssueServerCertificate(authority, {"upload.kovo.test"}, {});
    server = std::make_unique<uploadserver::UploadServer>(options);
    server->Start();
    uploadserver::AddHostsEntries(machine.root(), server->port(), {"upload.kovo.test:8443"});
    PointUploadsAtTestServer();
    std::mt19937 random(7);
    text.resize(kTextBytes);
    for (char& c : text)
      c = static_cast<char>('!' + random() % 90);
    fs::create_directories(machine.Path("drive_c/Upload"));
    std::ofstream(machine.Path("drive_c/Upload/pace.txt"), std::ios::binary) << text;
  }
};

Setup& TheSetup() {
  static Setup* setup = new Setup;
  return *setup;
}

// Rounds up, so a partial last chunk counts: 20,000,000 bytes are 19 full chunks of 1,048,576 and
// one of 77,056, which makes 20.
int64_t Chunks() {
  return (kTextBytes + 0x100000 - 1) / 0x100000;
}

// Counts only the calling thread, so work done on other threads of this process is left out, and
// time spent sleeping adds nothing.
double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

void BM_ChunkedUpload(benchmark::State& state) {
  Setup& setup = TheSetup();
  telemetrylink::FileStatusController controller;
  controller.folder = "C:\\Upload\\";
  for (auto _ : state) {
    // Clears the copy left by the previous pass; on the first pass there may be none, which remove
    // reports as false without throwing.
    fs::remove(setup.machine.Path("server/pace.txt"));
    const double cpuBefore = ThreadCpuSeconds();
    const auto started = std::chrono::steady_clock::now();
    if (controller.UploadingTXT("pace.txt", kTextBytes, "") != 2)
      state.SkipWithError("the upload failed");
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Each pass overwrites the share, so main prints the last one. As an example, 0.2 s of CPU in
    // 5 s of wall time is 0.04, printed as 4.0%.
    setup.cpuShare = (ThreadCpuSeconds() - cpuBefore) / wall;
  }
}

// The protocol's pauses plus the bytes copied once over a loopback connection.
void BM_PacePlusLoopbackCopy(benchmark::State& state) {
  const std::string& text = TheSetup().text;
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    listen(listener, 1);
    // The address was bound with port 0, which lets the system pick a free port; this reads the
    // chosen one back for the connect below.
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    // The bytes must be drained on another thread, since the writer would block for good once the
    // socket buffers were full.
    std::thread reader([&] {
      const int peer = accept(listener, nullptr, nullptr);
      std::vector<char> buffer(1 << 16);
      while (read(peer, buffer.data(), buffer.size()) > 0) {
      }
      close(peer);
    });
    const int writer = socket(AF_INET, SOCK_STREAM, 0);
    connect(writer, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    // A write may accept fewer bytes than offered, so the loop continues from what was taken.
    for (size_t done = 0; done < text.size();) {
      const ssize_t wrote = write(writer, text.data() + done, text.size() - done);
      if (wrote <= 0)
        break;
      done += static_cast<size_t>(wrote);
    }
    // Closing the writer is what makes the reader's read return 0; joining before it would wait
    // forever.
    close(writer);
    reader.join();
    close(listener);
    const double copy =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // The pauses are added, not slept: 20 chunks and the finish give 21 * 0.2 = 4.2 s on top of
    // the measured copy. UseManualTime makes this sum the reported time.
    state.SetIterationTime(copy + static_cast<double>(Chunks() + 1) * kPauseSeconds);
  }
}

BENCHMARK(BM_ChunkedUpload)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_PacePlusLoopbackCopy)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double upload = reporter.times["BM_ChunkedUpload"];
  const double pace = reporter.times["BM_PacePlusLoopbackCopy"];
  std::printf("text: %lld bytes in %lld chunks\n", static_cast<long long>(kTextBytes),
              static_cast<long long>(Chunks()));
  if (pace > 0)
    std::printf("ratio chunked upload / (pauses + loopback copy): %.2f (goal: at most 1.2)\n",
                upload / pace);
  std::printf("CPU share of the upload's wall time: %.1f%% (goal: under 10%%)\n",
              TheSetup().cpuShare * 100);
  benchmark::Shutdown();
  // The server is stopped while its machine still exists; after the delete TheSetup must not be
  // called again, as its static pointer is not reset.
  TheSetup().server->Stop();
  delete &TheSetup();
  return 0;
}
