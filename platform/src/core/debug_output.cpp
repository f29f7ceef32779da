// Debugger output: each string becomes one line of <root>/debug.log. One write per call with
// O_APPEND keeps the lines of concurrent processes whole.
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "plat/machine.h"
#include "plat/text.h"
#include "win32/debug.h"

namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0)
      close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

void WriteAll(int fd, const std::string& line) {
  ssize_t ignored = write(fd, line.data(), line.size());
  (void)ignored;  // a debugger that is not listening loses the line, as on Windows
}

void WriteDebugLine(std::string line) {
  if (line.empty() || line.back() != '\n')
    line += '\n';
  std::string root;
  if (plat::FindMachineRoot(&root)) {
    std::string path = root + "/debug.log";
    FileDescriptor log(open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (log.get() >= 0) {
      WriteAll(log.get(), line);
      return;
    }
  }
  WriteAll(STDERR_FILENO, line);  // no machine: the console is the nearest thing to a debugger
}

}  // namespace

void OutputDebugStringW(LPCWSTR text) {
  if (text == nullptr)
    return;
  try {
    WriteDebugLine(plat::ToUtf8(text));
  } catch (...) {
  }
}

void OutputDebugStringA(LPCSTR text) {
  if (text == nullptr)
    return;
  try {
    WriteDebugLine(text);
  } catch (...) {
  }
}

BOOL IsDebuggerPresent() {
  return FALSE;
}
