// The program stand-in: one program installed under the names of the outside programs that the
// suite starts (the services' setup program, the services' own programs, the control panel, the
// device framework and its socket server, the log courier). Each run is one line of
// <root>/programs/journal.jsonl (outside/program/README.md) and ends with the exit code that
// machine.json's "programs" section gives its name. Installed as sc.exe or cmd.exe it also does
// what those do for the suite: start and query services, run one command.
#include <cstdio>
#include <string>
#include <vector>

#include "program_journal.h"
#include "system_programs.h"
#include "win32.h"

int main() {
  nlohmann::json run = kvprogram::DescribeRun();
  const std::wstring name = plat::FromUtf8(run["program"].get<std::string>());
  std::vector<std::wstring> arguments;
  for (const auto& argument : run["arguments"])
    arguments.push_back(plat::FromUtf8(argument.get<std::string>()));
  if (!kvprogram::AppendToJournal(run))
    std::fprintf(stderr, "%s: cannot write the machine's program journal\n",
                 run["program"].get<std::string>().c_str());
  if (plat::EqualsNoCase(name, L"sc.exe"))
    return kvprogram::RunServiceControl(arguments);
  if (plat::EqualsNoCase(name, L"cmd.exe"))
    return kvprogram::RunCommandProcessor(GetCommandLineW());
  return static_cast<int>(kvprogram::ExitCodeFor(name));
}
