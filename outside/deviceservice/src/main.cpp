// KovoDeviceService: the machine's local device service, for tests, the demo and people.
//   KovoDeviceService --machine ROOT [--page FILE | --reply TEXT] [--status N] [--oversize BYTES]
// It serves the device page on a free port of 127.0.0.1, writes that port into the registry value
// where the service keeps it (HKLM "SOFTWARE\WOW6432Node\KOVO\BrisvelDevice" HTTPPort), prints
// "listening 127.0.0.1:PORT" and runs until its input closes or it is told to stop.
#include <stdlib.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "device_service.h"
#include "plat/machine.h"
#include "serviceconsole/service_console.h"
#include "win32.h"

namespace {

const serviceconsole::Console kConsole{
    "KovoDeviceService",
    "usage: KovoDeviceService --machine ROOT [--page FILE | --reply TEXT] [--status N]\n"
    "       [--oversize BYTES]\n"
    "The page is the machine description's deviceService.page unless --page or --reply gives\n"
    "one; --oversize pads it with blanks to BYTES bytes.\n"};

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

}  // namespace

int main(int argc, char** argv) {
  std::string root, pageFile, reply;
  bool haveReply = false;
  deviceservice::ServiceOptions options;
  long oversize = 0;
  const int read = kConsole.ReadSwitches(
      argc, argv,
      {{"--machine", serviceconsole::Into(root)},
       {"--page", serviceconsole::Into(pageFile)},
       {"--reply",
        [&](const std::string& value) {
          reply = value;
          haveReply = true;
          return std::string();
        }},
       {"--status",
        [&](const std::string& value) {
          options.httpStatus = std::atoi(value.c_str());
          const bool valid = options.httpStatus >= 100 && options.httpStatus <= 599;
          return std::string(valid ? "" : "--status needs an HTTP status");
        }},
       {"--oversize", [&](const std::string& value) {
          oversize = std::atol(value.c_str());
          const bool valid = oversize > 0 && oversize <= (64l << 20);
          return std::string(valid ? "" : "--oversize needs a size up to 64 MiB");
        }}});
  if (read >= 0)
    return read;
  if (root.empty())
    return kConsole.UsageError("--machine is required");
  if (!pageFile.empty() && haveReply)
    return kConsole.UsageError("--page and --reply exclude each other");
  setenv("KOVO_MACHINE", root.c_str(), 1);
  if (haveReply) {
    options.page = reply;
  } else if (!pageFile.empty()) {
    std::ifstream in(pageFile, std::ios::binary);
    if (!in) {
      return kConsole.Failure(pageFile, "cannot be read");
    }
    std::ostringstream text;
    text << in.rdbuf();
    options.page = text.str();
  } else {
    const nlohmann::json description = plat::MachineDescription();
    auto section = description.find("deviceService");
    if (section == description.end() || !section->contains("page")) {
      return kConsole.Failure(root, "the machine description has no deviceService.page");
    }
    options.page = (*section)["page"].dump();
  }
  if (oversize > 0 && options.page.size() < static_cast<size_t>(oversize))
    options.page.append(static_cast<size_t>(oversize) - options.page.size(), ' ');
  try {
    deviceservice::DeviceService service(options);
    service.Start();
    if (!WritePort(service.port())) {
      return kConsole.Failure(root, "the port cannot be written to the registry");
    }
    serviceconsole::ServeUntilInputCloses(service.port());
    service.Stop();
  } catch (const std::exception& e) {
    return kConsole.Failure(root, e.what());
  }
  return 0;
}
