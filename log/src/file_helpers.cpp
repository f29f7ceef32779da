#include "kvlog/file_helpers.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>

#include "file_helpers_internal.h"
#include "kvlog/bounded_text.h"
#include "private_folder.h"

namespace kvlog {
namespace {

// The buffer comes from calloc and callers release it with std::free, so the default delete would
// not match.
struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};
using AllocatedBuffer = std::unique_ptr<char, FreeDeleter>;

// Sub-folders deeper than this are not searched: the logger's folders are two levels deep.
constexpr int kDeepestListedFolder = 32;

void ListFolder(std::vector<std::string>& names, const std::string& folder, int depth) {
  if (depth > kDeepestListedFolder)
    return;
  const std::wstring pattern = ansiToWide((folder + "\\*.*").c_str());
  WIN32_FIND_DATAW data{};
  ScopedFindHandle find(FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data,
                                         FindExSearchNameMatch, nullptr,
                                         FIND_FIRST_EX_LARGE_FETCH));
  if (!find)
    return;
  do {
    const std::wstring_view name = data.cFileName;
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      names.push_back(wideToAnsi(data.cFileName));
    } else if (name != L"." && name != L".." &&
               (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
      // Linked folders are not followed: a link to a parent would never end.
      const std::string sub = folder + "\\" + wideToAnsi(data.cFileName);
      if (!detail::IsLink(ansiToWide(sub.c_str())))
        ListFolder(names, sub, depth + 1);
    }
  } while (FindNextFileW(find.Get(), &data));
}

}  // namespace

bool readBytesFileShare(FileLogger& logger, HANDLE file, char** buffer, DWORD* count,
                        bool intoCallerBuffer, char* callerBuffer, DWORD capacity,
                        bool closeHandle) {
  // A handle that the caller keeps is not this call's to close.
  ScopedKernelHandle closer(closeHandle ? file : nullptr);
  if (count != nullptr)
    *count = 0;
  if (!intoCallerBuffer && buffer != nullptr)
    *buffer = nullptr;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size)) {
    dump_errorcode(logger, "readBytesFileShare fail");
    return false;
  }
  char* target = nullptr;
  DWORD room = 0;
  AllocatedBuffer allocated;
  if (intoCallerBuffer) {
    if (capacity == 0 && size.QuadPart > 0) {
      writeLog(logger, "readBytesFileShare  size is too few error");
      return false;
    }
    if (callerBuffer == nullptr && capacity > 0)
      return false;
    target = callerBuffer;
    room = capacity;
  } else {
    if (buffer == nullptr)
      return false;
    if (size.QuadPart <= detail::kLargestBufferedFile)
      allocated.reset(static_cast<char*>(std::calloc(static_cast<size_t>(size.QuadPart) + 1, 1)));
    if (!allocated) {
      if (logger.reportsNoMemory)
        writeLog(logger, "readBytesFileShare  no memory");
      return false;
    }
    target = allocated.get();
    // The last byte stays the terminator, even when the file grows while it is read.
    room = static_cast<DWORD>(size.QuadPart);
  }
  DWORD total = 0;
  while (total < room) {
    DWORD got = 0;
    if (!ReadFile(file, target + total, room - total, &got, nullptr)) {
      dump_errorcode(logger, "readBytesFileShare fail");
      return false;
    }
    if (got == 0)
      break;
    total += got;
  }
  if (count != nullptr)
    *count = total;
  if (!intoCallerBuffer)
    *buffer = allocated.release();
  return true;
}

bool readFileToBuffer(FileLogger& logger, const wchar_t* path, char** buffer, DWORD* size) {
  if (buffer != nullptr)
    *buffer = nullptr;
  if (size != nullptr)
    *size = 0;
  // Without FILE_SHARE_WRITE the open fails while another handle has the file open for writing.
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return false;
  return readBytesFileShare(logger, file, buffer, size, false, nullptr, 0, true);
}

std::string readFileToString(FileLogger& logger, const char* path) {
  const DWORD attributes = GetFileAttributesW(ansiToWide(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return {};
  const int64_t size = getFileSize64(path);
  // This covers the -1 of getFileSize64 as well as an empty file, so callers cannot tell the two
  // apart.
  if (size <= 0 || size > detail::kLargestBufferedFile)
    return {};
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return {};
  std::string content(static_cast<size_t>(size), '\0');
  DWORD read = 0;
  if (!readBytesFileShare(logger, file, nullptr, &read, true, content.data(),
                          static_cast<DWORD>(size), true))
    return {};
  // Fewer bytes than measured means the file shrank after getFileSize64, and the partial content
  // is dropped. A file that grew passes with its first `size` bytes, because the capacity stops
  // the read there.
  if (read != static_cast<DWORD>(size)) {
    writeLog(logger, "File size error");
    return {};
  }
  return content;
}

bool writeStringToFile(FileLogger& logger, const char* path, const char* bytes, DWORD count) {
  HANDLE file =
      CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    dump_errorcode(logger, "CreateFile fail");
    return false;
  }
  ScopedKernelHandle closer(file);
  DWORD done = 0;
  while (done < count) {
    DWORD written = 0;
    if (!WriteFile(file, bytes + done, count - done, &written, nullptr) || written == 0)
      return false;
    done += written;
  }
  return true;
}

void getExeBaseName(wchar_t (&out)[MAX_PATH]) {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring_view name = path;
  const size_t slash = name.find_last_of(L'\\');
  if (slash != std::wstring_view::npos)
    name.remove_prefix(slash + 1);
  const size_t dot = name.find_last_of(L'.');
  if (dot != std::wstring_view::npos)
    name = name.substr(0, dot);
  CopyBounded(out, MAX_PATH, name);
}

bool createDirectoryTree(const wchar_t* path) {
  if (path == nullptr || *path == L'\0')
    return false;
  std::wstring folder = path;
  // The closing backslash makes the loop visit the last level too. "C:\A\B" is checked as "C:\",
  // "C:\A\" and "C:\A\B\", parents first, because CreateDirectoryW creates a single level.
  if (folder.back() != L'\\')
    folder.push_back(L'\\');
  for (size_t slash = folder.find(L'\\'); slash != std::wstring::npos;
       slash = folder.find(L'\\', slash + 1)) {
    const std::wstring prefix = folder.substr(0, slash + 1);
    const DWORD attributes = GetFileAttributesW(prefix.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
      continue;
    // ERROR_ALREADY_EXISTS covers a folder that another process creates between the attribute
    // check and this call.
    if (CreateDirectoryW(prefix.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS)
      continue;
    return false;
  }
  return true;
}

std::string wideToAnsi(const wchar_t* text) {
  if (text == nullptr || *text == L'\0')
    return {};
  // A length of -1 makes the count include the terminator: "abc" needs 4, and the resize below
  // brings the string back to 3.
  const int needed = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (needed <= 0)
    return {};
  std::string narrow(static_cast<size_t>(needed), '\0');
  if (WideCharToMultiByte(CP_ACP, 0, text, -1, narrow.data(), needed, nullptr, nullptr) <= 0)
    return {};
  narrow.resize(static_cast<size_t>(needed) - 1);
  return narrow;
}

std::wstring ansiToWide(const char* text) {
  if (text == nullptr || *text == '\0')
    return {};
  // Flag 0 lets invalid bytes be replaced rather than fail the conversion, unlike dump_output_msg,
  // which rejects them.
  const int needed = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  if (needed <= 0)
    return {};
  std::wstring wide(static_cast<size_t>(needed), L'\0');
  if (MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), needed) <= 0)
    return {};
  wide.resize(static_cast<size_t>(needed) - 1);
  return wide;
}

int64_t getFileSize64(const char* path) {
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return -1;
  ScopedKernelHandle closer(file);
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size))
    return -1;
  return size.QuadPart;
}

void listFilesRecursive(std::vector<std::string>& names, const std::string& folder) {
  ListFolder(names, folder, 0);
}

namespace detail {

bool StorePath(wchar_t (&out)[MAX_PATH], std::wstring_view text) {
  if (text.size() >= MAX_PATH) {
    out[0] = L'\0';
    return false;
  }
  CopyBounded(out, MAX_PATH, text);
  return true;
}

HANDLE OpenFallbackLog() {
  wchar_t windows[MAX_PATH] = {};
  const UINT length = GetWindowsDirectoryW(windows, MAX_PATH);
  // When the buffer is too small the call returns the size it needs, so a value of MAX_PATH or
  // more also means there is no usable path.
  if (length == 0 || length >= MAX_PATH)
    return INVALID_HANDLE_VALUE;
  wchar_t base[MAX_PATH];
  getExeBaseName(base);
  wchar_t path[MAX_PATH];
  if (!StorePath(path, std::wstring(windows) + L"\\" + base + L".log"))
    return INVALID_HANDLE_VALUE;
  HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  // OPEN_ALWAYS keeps an existing log, so the position moves to its end; otherwise new lines would
  // overwrite the oldest ones.
  if (file != INVALID_HANDLE_VALUE)
    SetFilePointer(file, 0, nullptr, FILE_END);
  return file;
}

}  // namespace detail
}  // namespace kvlog
