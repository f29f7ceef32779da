// GetCommandLineW, CommandLineToArgvW and the LocalFree that frees the latter's block.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "plat/text.h"
#include "process_command_line.h"
#include "process_search_path.h"
#include "win32/process.h"

namespace {

// The kernel gives the arguments with a null after each one. If the file cannot be opened the
// result is empty, and the command line is then the program alone.
std::string ReadProcSelfCommandLine() {
  std::string content;
  int fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return content;
  char buffer[4096];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof(buffer))) > 0)
    content.append(buffer, static_cast<size_t>(got));
  close(fd);
  return content;
}

std::wstring BuildCommandLine() {
  std::wstring line = plat::QuoteProgram(plat::ExecutableWindowsPath());
  std::string arguments = ReadProcSelfCommandLine();
  // argv[0] is replaced by the program's Windows path above.
  size_t start = arguments.find('\0');
  // Here start is the null before the next argument, and the test stops at the last null. For
  // prog, null, a b, null, start is 4 and end is 8, so the three characters between are taken. Two
  // nulls in a row give an empty argument, which is kept as a pair of quotes.
  while (start != std::string::npos && start + 1 < arguments.size()) {
    size_t end = arguments.find('\0', start + 1);
    if (end == std::string::npos)
      end = arguments.size();
    line += L' ';
    line += plat::QuoteArgument(plat::FromUtf8(arguments.substr(start + 1, end - start - 1)));
    start = end;
  }
  return line;
}

}  // namespace

// The string is built once and never freed, so the pointer stays good for the life of the process.
LPWSTR GetCommandLineW() {
  static std::wstring* line = nullptr;
  static std::once_flag once;
  std::call_once(once, [] {
    try {
      line = new std::wstring(BuildCommandLine());
    } catch (...) {
      // Catching inside the lambda lets call_once finish; an exception passing through would make
      // the next call try again. An empty line then stays for good.
      line = new std::wstring();
    }
  });
  return line->data();
}

LPWSTR* CommandLineToArgvW(LPCWSTR commandLine, int* argc) {
  if (commandLine == nullptr || argc == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  try {
    // An empty line stands for the program alone.
    std::vector<std::wstring> words = commandLine[0] == L'\0'
                                          ? std::vector<std::wstring>{plat::ExecutableWindowsPath()}
                                          : plat::SplitCommandLine(commandLine);
    // One block, freed by one LocalFree: the pointers, then the words they point at.
    size_t size = (words.size() + 1) * sizeof(LPWSTR);
    // Each word needs one more character for its null. The words a and bc take three pointers, the
    // last one null, and 2 + 3 characters.
    for (const std::wstring& word : words)
      size += (word.size() + 1) * sizeof(wchar_t);
    auto* block = static_cast<char*>(std::malloc(size));
    if (block == nullptr) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    auto* pointers = reinterpret_cast<LPWSTR*>(block);
    auto* text = reinterpret_cast<wchar_t*>(block + (words.size() + 1) * sizeof(LPWSTR));
    for (size_t i = 0; i < words.size(); ++i) {
      pointers[i] = text;
      // copy writes no terminator, so the next line adds it.
      words[i].copy(text, words[i].size());
      text[words[i].size()] = L'\0';
      text += words[i].size() + 1;
    }
    // The closing null pointer is not counted in argc.
    pointers[words.size()] = nullptr;
    *argc = static_cast<int>(words.size());
    return pointers;
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}

// Matches the malloc in CommandLineToArgvW. Null is accepted, and the null result means success.
HANDLE LocalFree(HANDLE memory) {
  std::free(memory);
  return nullptr;
}
