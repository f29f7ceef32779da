// kvbios: the BIOS items of a machine as the system sees them, for people debugging a machine
// description.
//
//   kvbios [--machine ROOT] list GROUP
//   kvbios [--machine ROOT] get ID
//   kvbios [--machine ROOT] set ID VALUE
//
// Exit status: 0 done, 1 the task failed ("kvbios: FILE: reason" on standard error), 2 a bad
// command line.
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "bios_commands.h"
#include "plat/machine_check.h"
#include "service_check.h"
#include "win32.h"

namespace {

constexpr const char* kUsage =
    "usage: kvbios [--machine ROOT] list GROUP\n"
    "       kvbios [--machine ROOT] get ID\n"
    "       kvbios [--machine ROOT] set ID VALUE\n"
    "       kvbios --help\n"
    "GROUP, ID and VALUE are decimal or 0x-prefixed hex; VALUE may also be the text of a choice.\n"
    "The machine is ROOT, else KOVO_MACHINE. Options may stand anywhere on the line.\n";

// Returns the status for a bad command line, so callers can report and leave in one statement.
int Usage(const std::string& problem) {
  std::cerr << "kvbios: " << problem << "\n" << kUsage;
  return 2;
}

// Checks the whole command line before it looks at the machine, so a bad line gives 2 even when
// the machine is broken too. The root, COM and the service follow in that order, and their
// failures give 1.
int Run(const std::vector<std::string>& arguments) {
  std::vector<std::string> words;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& word = arguments[i];
    // Takes effect where it stands: an error earlier on the line is reported first, and anything
    // after it is not examined.
    if (word == "--help" || word == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (word == "--machine") {
      if (i + 1 >= arguments.size() || arguments[i + 1].empty())
        return Usage("--machine needs a ROOT");
      // Overwrites a KOVO_MACHINE that is already set, and steps past ROOT so that it does not
      // become a word. With several --machine options the last one counts.
      setenv("KOVO_MACHINE", arguments[++i].c_str(), 1);
    } else if (word.rfind("--", 0) == 0) {
      // Only a leading "--" marks an option. A word such as "-1" stays a word, and ParseNumber
      // refuses it where a number is expected.
      return Usage("unknown option " + word);
    } else {
      words.push_back(word);
    }
  }
  if (words.empty())
    return Usage("a command is missing");
  const std::string& command = words[0];
  const size_t wanted = command == "set" ? 3 : 2;
  if (command != "list" && command != "get" && command != "set")
    return Usage("unknown command " + command);
  if (words.size() != wanted)
    return Usage(command + (wanted == 3 ? " needs ID and VALUE" : " needs one number"));
  uint32_t number;
  // A group is one byte of an id, so 255 passes and 256 does not. `number` has no value until
  // ParseNumber succeeds, which the order of the tests respects.
  if (!kvbios::ParseNumber(words[1], &number) || (command == "list" && number > 0xFF))
    return Usage("\"" + words[1] + "\" is not a " +
                 (command == "list" ? "group (0-255)" : "32-bit id"));

  std::string root;
  if (!plat::FindMachineRoot(&root))
    return Usage("no machine root; give --machine ROOT or set KOVO_MACHINE");
  if (std::string problem = plat::CheckMachineRoot(root); !problem.empty()) {
    std::cerr << "kvbios: " << problem << "\n";
    return 1;
  }
  // Must come before the service check, which creates a COM object. From here on the branches set
  // `status` instead of returning, so CoUninitialize balances this call.
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
    std::cerr << "kvbios: " << root << ": COM cannot be initialised\n";
    return 1;
  }
  // Stays 1 when the service check finds a problem and no command runs.
  int status = 1;
  kvbios::ServiceProblem problem = kvbios::FindAcpiServiceProblem(root);
  if (!problem.reason.empty()) {
    std::cerr << "kvbios: " << problem.file << ": " << problem.reason << "\n";
  } else if (command == "list") {
    status = kvbios::ListGroup(number, std::cout, std::cerr);
  } else if (command == "get") {
    status = kvbios::GetItem(number, std::cout, std::cerr);
  } else {
    status = kvbios::SetItem(number, words[2], std::cout, std::cerr);
  }
  CoUninitialize();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // An exception that reaches this point becomes one line on standard error and status 1 instead
  // of ending the process abnormally.
  try {
    return Run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    std::cerr << "kvbios: " << e.what() << "\n";
    return 1;
  }
}
