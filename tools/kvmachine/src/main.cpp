// kvmachine: lays out machine roots and installs the built binaries into them (command_line.h
// has the command line). Exit status: 0 done, 1 the task failed, 2 a bad command line.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "capture.h"
#include "command_line.h"
#include "description.h"
#include "failure.h"
#include "install.h"
#include "install_table.h"
#include "layout.h"
#include "plat/machine_check.h"
#include "show.h"

namespace {

using namespace kvmachine;

// The second argument of ParseInstallTable is only the name used in error messages; no file of
// that name is opened here.
std::vector<InstallEntry> TableFor(const CommandLine& line) {
  if (line.table.empty())
    return ParseInstallTable(BuiltInInstallTableText(), "install-table.json");
  return LoadInstallTable(line.table);
}

int Run(const CommandLine& line) {
  switch (line.command) {
    case Command::kHelp:
      std::cout << UsageText();
      return 0;
    case Command::kInit: {
      MachinePlan plan = line.from.empty() ? EmptyMachinePlan() : LoadMachinePlan(line.from);
      InitMachineRoot({line.target, line.force}, plan, std::cout);
      return 0;
    }
    case Command::kInstall: {
      std::vector<InstallEntry> table = TableFor(line);
      std::string build = line.buildFolder.empty() ? BuildFolderOfThisProgram() : line.buildFolder;
      const std::string root = AbsoluteRoot(line.target);
      InstallResult result =
          InstallIntoMachine(root, build, table, line.json ? std::cerr : std::cout);
      if (line.json)
        WriteInstallSummary(root, result, std::cout);
      return 0;
    }
    case Command::kCapture:
      WriteCapture(line.target);
      return 0;
    case Command::kShow:
      if (std::string problem = plat::CheckMachineRoot(AbsoluteRoot(line.target)); !problem.empty())
        throw Failure(problem);
      ShowMachine(AbsoluteRoot(line.target), std::cout);
      return 0;
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Handlers are tried in order, so UsageError stands before the general one to get the usage text
  // and status 2.
  try {
    return Run(ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc)));
  } catch (const UsageError& e) {
    std::cerr << "kvmachine: " << e.what() << "\n" << UsageText();
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "kvmachine: " << e.what() << "\n";
    return 1;
  } catch (...) {
    std::cerr << "kvmachine: stopped by an unknown error\n";
    return 1;
  }
}
