// kvprobe [--machine ROOT] [--fill HEX] FILE EXPORT [SIZE]
//
// Loads the library FILE (a host path), calls EXPORT with buffers that the callers' sizes give
// (SIZE bytes for the main text when given; UTF-16 bytes for a wide text), filled with zeros or
// with the --fill byte, and prints "result=", "text=" and the other buffers, one line each,
// followed by "changed=" (bytes of the main buffer that the call changed) and "guard=" (whether
// anything was written past it). Exit status 0 unless kvprobe itself could not run.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "export_calls.h"
#include "plat/machine.h"
#include "plat/text.h"

namespace {

int Usage(const char* message) {
  std::fprintf(stderr,
               "kvprobe: %s\nusage: kvprobe [--machine ROOT] [--fill HEX] FILE EXPORT [SIZE]\n",
               message);
  return 2;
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
  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i];
    if (word == "--machine" || word == "--fill") {
      if (i + 1 >= argc)
        return Usage(("missing value after " + word).c_str());
      std::string value = argv[++i];
      if (word == "--machine") {
        std::error_code error;
        std::string root = std::filesystem::absolute(value, error).string();
        if (error || !std::filesystem::is_regular_file(root + "/machine.json"))
          return Usage(("no machine.json in " + value).c_str());
        setenv("KOVO_MACHINE", root.c_str(), 1);
      } else {
        unsigned long fill = 0;
        if (!ParseNumber(value, 16, 0xFF, &fill))
          return Usage("--fill takes one byte in hex");
        options.fill = static_cast<unsigned char>(fill);
      }
    } else {
      words.push_back(word);
    }
  }
  if (words.size() < 2 || words.size() > 3)
    return Usage("FILE and EXPORT are needed");
  if (words.size() == 3) {
    unsigned long size = 0;
    if (!ParseNumber(words[2], 10, 1u << 20, &size) || size == 0)
      return Usage("SIZE is a number of bytes from 1 to 1048576");
    options.size = size;
  }
  std::string root;
  if (!plat::FindMachineRoot(&root))
    return Usage("no machine: give --machine ROOT or set KOVO_MACHINE");

  std::error_code error;
  std::string hostPath = std::filesystem::absolute(words[0], error).string();
  if (error || !std::filesystem::is_regular_file(hostPath))
    return Usage(("no library at " + words[0]).c_str());
  std::wstring windowsPath = plat::ToWindowsPath(hostPath);
  HMODULE module = LoadLibraryExW(windowsPath.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) {
    std::fprintf(stderr, "kvprobe: cannot load %s (error %u)\n", words[0].c_str(),
                 static_cast<unsigned>(GetLastError()));
    return 2;
  }
  FARPROC function = GetProcAddress(module, words[1].c_str());
  if (function == nullptr) {
    std::fprintf(stderr, "kvprobe: %s has no export %s\n", words[0].c_str(), words[1].c_str());
    FreeLibrary(module);
    return 2;
  }
  kvprobe::CallExport(words[1], function, options);
  FreeLibrary(module);
  return 0;
}
