// kvbios: the BIOS items of a machine as the system sees them, for people debugging a machine
// description.
//
//   kvbios [--machine ROOT] list GROUP
//   kvbios [--machine ROOT] get ID
//   kvbios [--machine ROOT] set ID VALUE
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "bios_commands.h"
#include "win32.h"

namespace {

int Usage() {
  std::cerr << "usage: kvbios [--machine ROOT] list GROUP\n"
               "       kvbios [--machine ROOT] get ID\n"
               "       kvbios [--machine ROOT] set ID VALUE\n"
               "GROUP, ID and VALUE are decimal or 0x-prefixed hex; VALUE may also be the text of "
               "a choice.\n";
  return 2;
}

int Run(std::vector<std::string> args) {
  if (args.size() >= 2 && args[0] == "--machine") {
    setenv("KOVO_MACHINE", args[1].c_str(), 1);
    args.erase(args.begin(), args.begin() + 2);
  }
  std::string root;
  if (!plat::FindMachineRoot(&root)) {
    std::cerr << "kvbios: no machine root; give --machine ROOT or set KOVO_MACHINE\n";
    return 2;
  }
  uint32_t number;
  if (args.size() < 2 || !kvbios::ParseNumber(args[1], &number))
    return Usage();
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
    std::cerr << "kvbios: COM cannot be initialised\n";
    return 1;
  }
  int status;
  if (args[0] == "list" && args.size() == 2 && number <= 0xFF)
    status = kvbios::ListGroup(number, std::cout, std::cerr);
  else if (args[0] == "get" && args.size() == 2)
    status = kvbios::GetItem(number, std::cout, std::cerr);
  else if (args[0] == "set" && args.size() == 3)
    status = kvbios::SetItem(number, args[2], std::cout, std::cerr);
  else
    status = Usage();
  CoUninitialize();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    std::cerr << "kvbios: " << e.what() << "\n";
    return 1;
  }
}
