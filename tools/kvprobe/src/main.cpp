// kvprobe [--machine ROOT] [--fill HEX] FILE EXPORT [SIZE]
//
// Loads the library FILE (a host path), calls EXPORT with buffers that the callers' sizes give
// (SIZE bytes for the main text when given; UTF-16 bytes for a wide text), filled with zeros or
// with the --fill byte, and prints "result=", "text=" and the other buffers, one line each,
// followed by "changed=" (bytes of the main buffer that the call changed) and "guard=" (whether
// anything was written past it). Only the exports of kvprobe's table are called, each through its
// real shape. Exit status: 0 done, 1 the task failed ("kvprobe: FILE: reason"), 2 a bad command
// line.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "export_calls.h"
#include "plat/machine.h"
#include "plat/machine_check.h"
#include "plat/text.h"

namespace {

constexpr const char* kUsage =
    "usage: kvprobe [--machine ROOT] [--fill HEX] FILE EXPORT [SIZE]\n"
    "       kvprobe --help\n"
    "Calls EXPORT of the library FILE as its callers do and prints what it answered. The\n"
    "machine is ROOT, else KOVO_MACHINE. Options may stand anywhere on the line.\n";

int Usage(const std::string& message) {
  std::fprintf(stderr, "kvprobe: %s\n%s", message.c_str(), kUsage);
  return 2;
}

int Fail(const std::string& file, const std::string& reason) {
  std::fprintf(stderr, "kvprobe: %s: %s\n", file.c_str(), reason.c_str());
  return 1;
}

bool ParseNumber(const std::string& text, int base, unsigned long max, unsigned long* value) {
  if (text.empty())
    return false;
  char* end = nullptr;
  errno = 0;
  unsigned long parsed = std::strtoul(text.c_str(), &end, base);
  if (errno != 0 || *end != '\0' || parsed > max || text[0] == '-')
    return false;
  *value = parsed;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> words;
  kvprobe::CallOptions options;
  std::string machine;
  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i];
    if (word == "--help" || word == "-h") {
      std::fputs(kUsage, stdout);
      std::fputs(("Exports: " + kvprobe::KnownExports() + "\n").c_str(), stdout);
      return 0;
    }
    if (word == "--machine" || word == "--fill") {
      if (i + 1 >= argc)
        return Usage("missing value after " + word);
      std::string value = argv[++i];
      if (word == "--machine") {
        machine = value;
      } else {
        unsigned long fill = 0;
        if (!ParseNumber(value, 16, 0xFF, &fill))
          return Usage("--fill takes one byte in hex");
        options.fill = static_cast<unsigned char>(fill);
      }
    } else if (word.rfind("--", 0) == 0) {
      return Usage("unknown option " + word);
    } else {
      words.push_back(word);
    }
  }
  if (words.size() < 2 || words.size() > 3)
    return Usage("FILE and EXPORT are needed");
  const std::string& file = words[0];
  const std::string& exportName = words[1];
  if (!kvprobe::IsKnownExport(exportName))
    return Usage("\"" + exportName +
                 "\" is not an export that kvprobe knows the shape of; it "
                 "calls " +
                 kvprobe::KnownExports());
  if (words.size() == 3) {
    unsigned long size = 0;
    if (!ParseNumber(words[2], 10, 1u << 20, &size) || size == 0)
      return Usage("SIZE is a number of bytes from 1 to 1048576");
    options.size = size;
  }
  std::error_code error;
  if (!machine.empty())
    setenv("KOVO_MACHINE", std::filesystem::absolute(machine, error).c_str(), 1);
  std::string root;
  if (!plat::FindMachineRoot(&root))
    return Usage("no machine: give --machine ROOT or set KOVO_MACHINE");
  if (std::string problem = plat::CheckMachineRoot(root); !problem.empty()) {
    std::fprintf(stderr, "kvprobe: %s\n", problem.c_str());
    return 1;
  }

  std::string hostPath = std::filesystem::absolute(file, error).string();
  if (error || !std::filesystem::exists(hostPath))
    return Fail(file, "no such file");
  if (!std::filesystem::is_regular_file(hostPath))
    return Fail(file, "not a file");
  std::wstring windowsPath = plat::ToWindowsPath(hostPath);
  HMODULE module = LoadLibraryExW(windowsPath.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr)
    return Fail(file, "not a library that loads (error " + std::to_string(GetLastError()) + ")");
  FARPROC function = GetProcAddress(module, exportName.c_str());
  if (function == nullptr) {
    FreeLibrary(module);
    return Fail(file, "has no export " + exportName);
  }
  kvprobe::CallExport(exportName, function, options);
  FreeLibrary(module);
  return 0;
}
