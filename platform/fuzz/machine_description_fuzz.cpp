// Any bytes as a machine description: the check that every program runs before it reads
// machine.json answers with a problem or accepts, and never stops the process; an accepted
// description then goes through the layer's readers of it, which must take any description the
// check lets through.
#include <string>

#include "fuzz_machine.h"
#include "plat/machine.h"
#include "plat/machine_check.h"
#include "win32.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string problem = plat::CheckMachineDescription(text, "machine.json");
  // A refusal names the file first, so a person sees which description it is about.
  if (!problem.empty() && problem.rfind("machine.json: ", 0) != 0)
    __builtin_trap();
  if (!problem.empty())
    return 0;
  kvfuzz::WriteMachineFile("machine.json", data, size);
  plat::MachineUserName();
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  MEMORYSTATUSEX memory{};
  memory.dwLength = sizeof(memory);
  GlobalMemoryStatusEx(&memory);
  return 0;
}
