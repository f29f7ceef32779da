/*
 * Builds the list of places to look for a program or module and tests candidates against the
 * host's file system. The folder getters share ReadWindowsText, and their results are Windows
 * paths that may be empty. FindInFolders joins such a folder with a name, converts the result with
 * ToHostPath and returns the first regular file. The helpers that split a path look only at the
 * text and accept both separators.
 */
#include "process_search_path.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "plat/machine.h"
#include "win32/paths.h"

namespace plat {
namespace {

// Calls one of the Windows "fill this buffer" functions, growing the buffer as it asks.
template <typename Fill>
std::wstring ReadWindowsText(Fill fill) {
  // These functions return the length without the terminator on success and the needed size when
  // the buffer is too small, so a length below the buffer size means success. With 260 characters
  // and an answer of 300, the next try has 301. The value can grow between two calls, hence the
  // loop; after four tries the text counts as empty.
  std::wstring buffer(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 4; ++attempt) {
    size_t length = fill(buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0)
      return std::wstring();
    if (length < buffer.size()) {
      buffer.resize(length);
      return buffer;
    }
    buffer.assign(length + 1, L'\0');
  }
  return std::wstring();
}

bool IsSeparator(wchar_t c) {
  return c == L'\\' || c == L'/';
}

}  // namespace

std::string ExecutableHostPath() {
  std::string buffer(PATH_MAX, '\0');
  ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (length <= 0)
    return std::string();
  // readlink writes no terminator, so the length it returns sets the size of the string.
  buffer.resize(static_cast<size_t>(length));
  return buffer;
}

std::wstring ExecutableWindowsPath() {
  return ToWindowsPath(ExecutableHostPath());
}

std::wstring FolderOf(std::wstring_view windowsPath) {
  size_t slash = windowsPath.find_last_of(L"\\/");
  // "C:x.exe" has no slash but still names a drive, and gives "C:".
  if (slash == std::wstring_view::npos) {
    if (windowsPath.size() >= 2 && windowsPath[1] == L':')
      return std::wstring(windowsPath.substr(0, 2));
    return std::wstring();
  }
  // Keep the separator of a drive root ("C:\"), drop any other.
  if (slash == 2 && windowsPath[1] == L':')
    return std::wstring(windowsPath.substr(0, 3));
  return std::wstring(windowsPath.substr(0, slash));
}

std::wstring_view FileNameOf(std::wstring_view windowsPath) {
  size_t slash = windowsPath.find_last_of(L"\\/");
  if (slash != std::wstring_view::npos)
    return windowsPath.substr(slash + 1);
  if (windowsPath.size() >= 2 && windowsPath[1] == L':')
    return windowsPath.substr(2);
  return windowsPath;
}

bool HasFolderPart(std::wstring_view name) {
  if (name.find_first_of(L"\\/") != std::wstring_view::npos)
    return true;
  return name.size() >= 2 && name[1] == L':';
}

bool HasExtension(std::wstring_view name) {
  return FileNameOf(name).find(L'.') != std::wstring_view::npos;
}

std::wstring SystemFolder() {
  return ReadWindowsText([](wchar_t* buffer, DWORD size) {
    return static_cast<size_t>(GetSystemDirectoryW(buffer, size));
  });
}

std::wstring WindowsFolder() {
  return ReadWindowsText([](wchar_t* buffer, DWORD size) {
    return static_cast<size_t>(GetWindowsDirectoryW(buffer, size));
  });
}

std::wstring CurrentFolder() {
  return ReadWindowsText([](wchar_t* buffer, DWORD size) {
    return static_cast<size_t>(GetCurrentDirectoryW(size, buffer));
  });
}

std::vector<std::wstring> PathVariableFolders() {
  std::wstring value = ReadWindowsText([](wchar_t* buffer, DWORD size) {
    return static_cast<size_t>(GetEnvironmentVariableW(L"PATH", buffer, size));
  });
  std::vector<std::wstring> folders;
  size_t start = 0;
  // For "a;;b" start takes 0, 2 and 3, and the empty entry at 2 is dropped. The last round has its
  // end at 4 and leaves start at 5, which ends the loop.
  while (start <= value.size()) {
    size_t end = value.find(L';', start);
    if (end == std::wstring::npos)
      end = value.size();
    std::wstring folder = value.substr(start, end - start);
    // Windows accepts quoted entries ("C:\Program Files\x").
    if (folder.size() >= 2 && folder.front() == L'"' && folder.back() == L'"')
      folder = folder.substr(1, folder.size() - 2);
    if (!folder.empty())
      folders.push_back(folder);
    start = end + 1;
  }
  return folders;
}

bool IsRegularFile(const std::string& hostPath) {
  struct stat info;
  return !hostPath.empty() && stat(hostPath.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::optional<std::string> FindInFolders(const std::vector<std::wstring>& folders,
                                         std::wstring_view name) {
  for (const std::wstring& folder : folders) {
    // A getter that failed leaves an empty folder, and back() below needs at least one character.
    if (folder.empty())
      continue;
    std::wstring candidate = folder;
    if (!IsSeparator(candidate.back()))
      candidate += L'\\';
    candidate += name;
    std::string hostPath = ToHostPath(candidate);
    if (IsRegularFile(hostPath))
      return hostPath;
  }
  return std::nullopt;
}

std::string CanonicalHostPath(const std::string& hostPath) {
  // With a null buffer realpath allocates the result, which is ours to free.
  char* resolved = realpath(hostPath.c_str(), nullptr);
  if (resolved == nullptr)
    return hostPath;
  std::string result(resolved);
  free(resolved);
  return result;
}

}  // namespace plat
