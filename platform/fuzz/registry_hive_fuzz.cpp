// A hive file of any bytes as the machine's HKLM: open, enumerate and read it, then change it.
#include "fuzz_machine.h"
#include "registry_walk.h"
#include "win32.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kvfuzz::WriteMachineFile("registry/HKLM.json", data, size);
  kvfuzz::WalkAndChangeSoftwareKey(/*flush=*/false);
  return 0;
}
