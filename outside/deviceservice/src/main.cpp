// KovoDeviceService: the machine's local device service, for tests, the demo and people.
//   KovoDeviceService --machine ROOT [--page FILE | --reply TEXT] [--status N] [--oversize BYTES]
// It serves the device page on a free port of 127.0.0.1, writes that port into the registry value
// where the service keeps it (HKLM "SOFTWARE\WOW6432Node\KOVO\BrisvelDevice" HTTPPort), prints
// "listening 127.0.0.1:PORT" and runs until its input closes or it is told to stop.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "device_service.h"
#include "plat/machine.h"
#include "win32.h"

namespace {

constexpr const char* kUsage =
    "usage: KovoDeviceService --machine ROOT [--page FILE | --reply TEXT] [--status N]\n"
    "       [--oversize BYTES]\n"
    "The page is the machine description's deviceService.page unless --page or --reply gives\n"
    "one; --oversize pads it with blanks to BYTES bytes.\n";

// Returns 2, so that main can tell a wrong command line from a failure while running, which exits
// with 1.
int UsageError(const std::string& message) {
  std::cerr << "KovoDeviceService: " << message << "\n" << kUsage;
  return 2;
}

// Stores the port as REG_SZ text, not as a number. The size is in bytes and includes the
// terminating null: port 49152 has 5 digits and is written as 6 wide characters.
bool WritePort(int port) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\KOVO\\BrisvelDevice", 0, nullptr,
                      0, KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return false;
  const std::wstring text = std::to_wstring(port);
  const LSTATUS status =
      RegSetValueExW(key, L"HTTPPort", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                     static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  return status == ERROR_SUCCESS;
}

// The handler only sets this flag, since little else is allowed inside a signal handler; volatile
// sig_atomic_t is the type that may be written there.
volatile sig_atomic_t stopRequested = 0;
void OnStop(int) {
  stopRequested = 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string root, pageFile, reply;
  bool haveReply = false;
  deviceservice::ServiceOptions options;
  long oversize = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help") {
      std::cout << kUsage;
      return 0;
    }
    // Every switch from here on takes a value, so even an unknown one at the end of the line is
    // reported as lacking its value.
    if (i + 1 >= argc)
      return UsageError(arg + " needs a value");
    const std::string value = argv[++i];
    if (arg == "--machine") {
      root = value;
    } else if (arg == "--page") {
      pageFile = value;
    } else if (arg == "--reply") {
      reply = value;
      haveReply = true;
    } else if (arg == "--status") {
      // atoi gives 0 for text that is no number, which the range check then refuses.
      options.httpStatus = std::atoi(value.c_str());
      if (options.httpStatus < 100 || options.httpStatus > 599)
        return UsageError("--status needs an HTTP status");
    } else if (arg == "--oversize") {
      oversize = std::atol(value.c_str());
      // The limit 64 << 20 is 67108864 bytes. As with --status, text that is no number becomes 0
      // and is refused.
      if (oversize <= 0 || oversize > (64l << 20))
        return UsageError("--oversize needs a size up to 64 MiB");
    } else {
      return UsageError("unknown switch " + arg);
    }
  }
  if (root.empty())
    return UsageError("--machine is required");
  if (!pageFile.empty() && haveReply)
    return UsageError("--page and --reply exclude each other");
  // The root reaches the machine description and the registry only through this variable, so it
  // must be set before either is used.
  setenv("KOVO_MACHINE", root.c_str(), 1);
  // haveReply, not the text, decides: --reply with an empty value serves an empty page, while
  // --page with an empty value counts as not given.
  if (haveReply) {
    options.page = reply;
  } else if (!pageFile.empty()) {
    std::ifstream in(pageFile, std::ios::binary);
    if (!in) {
      std::cerr << "KovoDeviceService: " << pageFile << ": cannot be read\n";
      return 1;
    }
    // Read in binary and as a whole, so the page goes out byte for byte.
    std::ostringstream text;
    text << in.rdbuf();
    options.page = text.str();
  } else {
    const nlohmann::json description = plat::MachineDescription();
    auto section = description.find("deviceService");
    if (section == description.end() || !section->contains("page")) {
      std::cerr << "KovoDeviceService: " << root
                << ": the machine description has no deviceService.page\n";
      return 1;
    }
    // The page is written out again as compact JSON, so its spacing may differ from the
    // description's, unlike with --page and --reply.
    options.page = (*section)["page"].dump();
  }
  // Only ever lengthens: a page of 100 bytes with --oversize 1000 gets 900 blanks, and a longer
  // page stays whole. Blanks after a JSON text leave it valid.
  if (oversize > 0 && options.page.size() < static_cast<size_t>(oversize))
    options.page.append(static_cast<size_t>(oversize) - options.page.size(), ' ');
  try {
    deviceservice::DeviceService service(options);
    // The order matters to clients: the service listens before its port appears in the registry,
    // and the line is printed once both are done, so whoever waits for it can connect at once. An
    // early return still stops the service through its destructor.
    service.Start();
    if (!WritePort(service.port())) {
      std::cerr << "KovoDeviceService: " << root
                << ": the port cannot be written to the registry\n";
      return 1;
    }
    std::cout << "listening 127.0.0.1:" << service.port() << std::endl;
    // Without SA_RESTART, so that the signal ends the read below.
    struct sigaction stop {};
    stop.sa_handler = OnStop;
    sigaction(SIGTERM, &stop, nullptr);
    sigaction(SIGINT, &stop, nullptr);
    char byte;
    // Input bytes are discarded. The loop ends at end of input, on a read error, or when a signal
    // interrupts the read.
    while (!stopRequested && read(0, &byte, 1) > 0) {
    }
    service.Stop();
  } catch (const std::exception& e) {
    std::cerr << "KovoDeviceService: " << root << ": " << e.what() << "\n";
    return 1;
  }
  return 0;
}
