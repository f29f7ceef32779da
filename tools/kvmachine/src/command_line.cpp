#include "command_line.h"

#include <map>

#include "failure.h"

namespace kvmachine {
namespace {

// The options that each command takes: a name and whether it takes a value.
const std::map<Command, std::map<std::string, bool>>& OptionsByCommand() {
  static const std::map<Command, std::map<std::string, bool>> options = {
      {Command::kInit, {{"--from", true}, {"--force", false}}},
      {Command::kInstall, {{"--build", true}, {"--table", true}, {"--json", false}}},
      {Command::kCapture, {}},
      {Command::kShow, {}},
  };
  return options;
}

void Store(CommandLine* line, const std::string& option, const std::string& value) {
  if (option == "--from")
    line->from = value;
  if (option == "--force")
    line->force = true;
  if (option == "--build")
    line->buildFolder = value;
  if (option == "--table")
    line->table = value;
  if (option == "--json")
    line->json = true;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
  CommandLine line;
  for (const std::string& argument : arguments)
    if (argument == "--help" || argument == "-h")
      return line;
  // The command is the first word that is no option; options may stand before or after it.
  std::vector<std::string> words;
  for (const std::string& argument : arguments)
    words.push_back(argument);
  size_t commandAt = words.size();
  for (size_t i = 0; i < words.size(); ++i) {
    if (words[i].rfind("--", 0) == 0) {
      // An option that takes a value keeps it; the value is no command.
      std::string option = words[i].substr(0, words[i].find('='));
      bool takesValue = option == "--from" || option == "--build" || option == "--table";
      if (takesValue && words[i].find('=') == std::string::npos)
        ++i;
      continue;
    }
    commandAt = i;
    break;
  }
  if (commandAt == words.size()) {
    // Options alone: one that no command has is the mistake to name, not the missing command.
    for (const std::string& word : words) {
      const std::string option = word.substr(0, word.find('='));
      bool known = false;
      for (const auto& [command, options] : OptionsByCommand())
        known = known || options.count(option) != 0;
      if (option.rfind("--", 0) == 0 && !known)
        throw UsageError("unknown option \"" + option + "\"");
    }
    throw UsageError("no command given");
  }
  const std::string name = words[commandAt];
  if (name == "help")
    return line;
  if (name == "init") {
    line.command = Command::kInit;
  } else if (name == "install") {
    line.command = Command::kInstall;
  } else if (name == "capture") {
    line.command = Command::kCapture;
  } else if (name == "show") {
    line.command = Command::kShow;
  } else {
    throw UsageError("unknown command \"" + name + "\"");
  }
  words.erase(words.begin() + static_cast<std::ptrdiff_t>(commandAt));
  const auto& options = OptionsByCommand().at(line.command);
  bool haveTarget = false;
  for (size_t i = 0; i < words.size(); ++i) {
    std::string argument = words[i];
    if (argument.rfind("--", 0) != 0) {
      if (haveTarget)
        throw UsageError("unexpected argument \"" + argument + "\"");
      line.target = argument;
      haveTarget = true;
      continue;
    }
    std::string value;
    bool inlineValue = false;
    if (size_t equals = argument.find('='); equals != std::string::npos) {
      value = argument.substr(equals + 1);
      argument.resize(equals);
      inlineValue = true;
    }
    auto option = options.find(argument);
    if (option == options.end())
      throw UsageError("\"" + argument + "\" is not an option of " + name);
    if (option->second && !inlineValue) {
      if (i + 1 >= words.size())
        throw UsageError(argument + " needs a value");
      value = words[++i];
    }
    if (!option->second && inlineValue)
      throw UsageError(argument + " takes no value");
    if (option->second && value.empty())
      throw UsageError(argument + " needs a value");
    Store(&line, argument, value);
  }
  if (!haveTarget || line.target.empty())
    throw UsageError(name + " needs " + (line.command == Command::kCapture ? "FILE" : "ROOT"));
  return line;
}

const char* UsageText() {
  return "usage:\n"
         "  kvmachine init ROOT [--from machines/NAME] [--force]\n"
         "      lay out a machine root from a description (a folder with machine.json, or the\n"
         "      file itself); --force lays out again over an existing machine root\n"
         "  kvmachine install ROOT [--build DIR] [--table FILE] [--json]\n"
         "      install the built deliverables and stand-ins at their Windows paths; DIR\n"
         "      defaults to the build folder of this kvmachine; a file of the table that DIR\n"
         "      lacks stops the install before it copies anything; --json prints the log on\n"
         "      standard error and, on standard output, what was done: {\"root\", \"user\",\n"
         "      \"installed\": [{\"file\", \"kind\", \"to\"}], \"registered\": [ProgID or name]}\n"
         "  kvmachine capture FILE\n"
         "      describe the Linux machine this runs on (\"-\": standard output)\n"
         "  kvmachine show ROOT\n"
         "      print the files on the machine's drives and its registry keys\n"
         "  kvmachine --help\n"
         "      this text\n"
         "Options may stand anywhere on the line. Exit status: 0 done, 1 the task failed (the\n"
         "reason is on standard error), 2 a bad command line.\n";
}

}  // namespace kvmachine
