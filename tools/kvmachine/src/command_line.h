// The command line of kvmachine, a contract that scripts and tests rely on:
//
//   kvmachine init ROOT [--from machines/NAME] [--force]
//   kvmachine install ROOT [--build DIR] [--table FILE] [--json]
//   kvmachine capture FILE
//   kvmachine show ROOT
#pragma once

#include <string>
#include <vector>

namespace kvmachine {

enum class Command { kHelp, kInit, kInstall, kCapture, kShow };

struct CommandLine {
  Command command = Command::kHelp;
  std::string target;  // ROOT, or FILE of capture
  std::string from;
  bool force = false;
  std::string buildFolder;
  std::string table;  // an install table to use in place of the built-in one
  bool json = false;  // install: the log on standard error, a JSON summary on standard output
};

// Throws UsageError with what is wrong.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments);

const char* UsageText();

}  // namespace kvmachine
