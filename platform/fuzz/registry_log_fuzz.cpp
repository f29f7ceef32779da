// Any bytes as the lines of HKLM's change log, after the header that a change through the layer
// wrote: another process's change makes the layer read them; then open, enumerate, read and
// change the hive, and write it whole.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "fuzz_machine.h"
#include "registry_walk.h"
#include "win32.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto& machine = kvfuzz::Machine();
  std::error_code ignored;
  std::filesystem::remove_all(machine.Path("registry"), ignored);
  DWORD one = 1;
  if (RegSetKeyValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE", L"Seed", REG_DWORD, &one, sizeof one) !=
      ERROR_SUCCESS)
    return 0;
  std::string log = machine.ReadFile("registry/HKLM.changes.jsonl");
  log.resize(log.find('\n') + 1);
  log.append(reinterpret_cast<const char*>(data), size);
  machine.WriteFile("registry/HKLM.changes.jsonl", log);
  // What another process's change does to the lock file's counter.
  const int lock = ::open(machine.Path("registry/.HKLM.lock").c_str(), O_RDWR | O_CLOEXEC);
  const uint64_t counter = 1'000'000;
  if (lock < 0 || ::pwrite(lock, &counter, sizeof counter, 0) != sizeof counter) {
    if (lock >= 0)
      ::close(lock);
    return 0;
  }
  ::close(lock);

  kvfuzz::WalkAndChangeSoftwareKey(/*flush=*/true);
  return 0;
}
