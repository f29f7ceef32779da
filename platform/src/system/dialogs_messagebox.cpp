// Message boxes as journal lines: one write per box with O_APPEND keeps the lines of concurrent
// processes whole.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "plat/machine.h"
#include "plat/text.h"
#include "win32/dialogs.h"

namespace {

// Newlines inside a text would split its journal line; they are written as "\n".
std::string OneLine(const std::string& text) {
  std::string line;
  for (char c : text) {
    if (c == '\n')
      line += "\\n";
    else if (c != '\r')
      line += c;
  }
  return line;
}

int DefaultAnswer(UINT type) {
  switch (type & 0xF) {
    case MB_YESNO:
      return IDYES;
    default:
      return IDOK;
  }
}

void Journal(const std::string& caption, const std::string& text) {
  std::string line = OneLine(caption) + "\t" + OneLine(text) + "\n";
  std::string root;
  if (!plat::FindMachineRoot(&root)) {
    ssize_t ignored = write(STDERR_FILENO, line.data(), line.size());
    (void)ignored;
    return;
  }
  std::string folder = root + "/ui";
  mkdir(folder.c_str(), 0755);
  int fd =
      open((folder + "/messageboxes.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0)
    return;
  ssize_t ignored = write(fd, line.data(), line.size());
  (void)ignored;
  close(fd);
}

}  // namespace

int MessageBoxW(HWND, LPCWSTR text, LPCWSTR caption, UINT type) {
  try {
    Journal(caption ? plat::ToUtf8(caption) : "Error", text ? plat::ToUtf8(text) : "");
  } catch (...) {
  }
  return DefaultAnswer(type);
}

int MessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT type) {
  try {
    Journal(caption ? caption : "Error", text ? text : "");
  } catch (...) {
  }
  return DefaultAnswer(type);
}
