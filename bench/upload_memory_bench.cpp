// The memory that a chunked upload of a 20 MB text holds at its peak, against the size of one of
// its chunks (goal: at most 3 chunks, whatever the file's size). The upload server runs as its
// own process, so that the figure is the client's alone: the growth of this process's peak
// resident size over what it held before the upload, after a first small upload has brought in
// the code and the TLS set-up that every upload shares.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "file_status_controller.h"
#include "temp_machine.h"
#include "test_upload_server.h"
#include "tls_authority.h"
#include "win32.h"

namespace {

namespace fs = std::filesystem;

constexpr int64_t kTextBytes = 20 * 1000 * 1000;
constexpr int64_t kSmallBytes = 4000;

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM").
int64_t StatusBytes(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string wanted = std::string(field) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(wanted, 0) == 0)
      return std::stoll(line.substr(wanted.size())) * 1024;
  }
  return -1;
}

// Sets the peak resident size back to the current one.
bool ResetPeak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  return static_cast<bool>(out.flush());
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// KovoUploadServer on the machine, running until its input closes.
class ServerProcess {
 public:
  ServerProcess(const std::string& root, const std::string& store) {
    int input[2], output[2];
    if (pipe(input) != 0 || pipe(output) != 0)
      return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(input[0], 0);
      dup2(output[1], 1);
      close(input[1]);
      close(output[0]);
      execl(UPLOAD_SERVER_PROGRAM, UPLOAD_SERVER_PROGRAM, "--machine", root.c_str(), "--store",
            store.c_str(), "--name", "upload.kovo.test:8443", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(input[0]);
    close(output[1]);
    input_ = input[1];
    FILE* lines = fdopen(output[0], "r");
    char line[256] = {};
    listening_ = lines != nullptr && fgets(line, sizeof line, lines) != nullptr &&
                 std::string(line).rfind("listening ", 0) == 0;
    if (lines != nullptr)
      fclose(lines);
  }
  ~ServerProcess() {
    if (input_ >= 0)
      close(input_);
    if (pid_ > 0)
      waitpid(pid_, nullptr, 0);
  }
  bool listening() const { return listening_; }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  bool listening_ = false;
};

void WriteText(const std::string& path, int64_t size) {
  std::mt19937 random(7);
  std::ofstream out(path, std::ios::binary);
  std::string block(65536, ' ');
  for (int64_t done = 0; done < size; done += static_cast<int64_t>(block.size())) {
    for (char& c : block)
      c = static_cast<char>('!' + random() % 90);
    out.write(block.data(), std::min<int64_t>(size - done, static_cast<int64_t>(block.size())));
  }
}

struct Figures {
  int64_t peakGrowth = -1;
};
Figures figures;

void BM_ChunkedUploadPeakMemory(benchmark::State& state) {
  plat::testing::TempMachine machine{nlohmann::json{{"network", {{{"connected", true}}}}}};
  uploadserver::InstallTestAuthority(machine.root());
  // The server refuses a machine with no folder for its hosts table, which it writes on start.
  fs::create_directories(machine.Path("network"));
  fs::create_directories(machine.Path("server"));
  ServerProcess server(machine.root(), machine.Path("server"));
  if (!server.listening()) {
    state.SkipWithError("the upload server did not start");
    return;
  }
  PointUploadsAtTestServer();
  fs::create_directories(machine.Path("drive_c/Upload"));
  WriteText(machine.Path("drive_c/Upload/small.txt"), kSmallBytes);
  WriteText(machine.Path("drive_c/Upload/large.txt"), kTextBytes);

  telemetrylink::FileStatusController controller;
  controller.folder = "C:\\Upload\\";
  for (auto _ : state) {
    if (controller.UploadingTXTBySingleAPI("small.txt", kSmallBytes, "") != 2) {
      state.SkipWithError("the first small upload failed");
      return;
    }
    if (!ResetPeak()) {
      state.SkipWithError("the peak resident size cannot be reset here");
      return;
    }
    const int64_t before = StatusBytes("VmRSS");
    const int32_t status = controller.UploadingTXT("large.txt", kTextBytes, "");
    const int64_t peak = StatusBytes("VmHWM");
    // The figure counts only when the server holds the text byte for byte.
    if (status != 2 || ReadFile(machine.Path("server/large.txt")) !=
                           ReadFile(machine.Path("drive_c/Upload/large.txt"))) {
      state.SkipWithError("the chunked upload did not arrive whole");
      return;
    }
    figures.peakGrowth = peak - before;
  }
  state.counters["peak_bytes"] = static_cast<double>(figures.peakGrowth);
}

// Each iteration waits the protocol's 200 ms pauses in real time: one is enough.
BENCHMARK(BM_ChunkedUploadPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (figures.peakGrowth < 0)
    return 1;
  const double chunk = static_cast<double>(telemetrylink::kChunkBytes);
  std::printf("text: %lld bytes; chunk: %lld bytes\n", static_cast<long long>(kTextBytes),
              static_cast<long long>(telemetrylink::kChunkBytes));
  std::printf("peak memory of the upload: %lld bytes\n",
              static_cast<long long>(figures.peakGrowth));
  std::printf("ratio peak memory / chunk size: %.2f (goal: at most 3)\n",
              static_cast<double>(figures.peakGrowth) / chunk);
  return 0;
}
