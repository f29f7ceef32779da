// Attributes of files and folders by name, and GetFullPathNameW.
#include <sys/stat.h>
#include <cwchar>

#include <cerrno>
#include <cstring>
#include <string>

#include "file_errors.h"
#include "file_facts.h"
#include "file_paths.h"
#include "plat/machine.h"
#include "win32/files.h"

using plat::FailWith;
using plat::FailWithErrno;
using plat::GuardFileCall;

DWORD GetFileAttributesW(LPCWSTR fileName) {
  // An exception inside the body, such as a failed allocation during path conversion, becomes a
  // last error and this failure value.
  return GuardFileCall(INVALID_FILE_ATTRIBUTES, [&]() -> DWORD {
    if (fileName == nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_FILE_ATTRIBUTES;
    }
    std::string path = plat::ToHostPath(fileName);
    plat::FileFacts facts;
    if (int error = plat::ReadFileFacts(path, &facts); error != 0) {
      SetLastError(plat::WindowsErrorFromErrno(error, path));
      return INVALID_FILE_ATTRIBUTES;
    }
    // A trailing separator names a folder: a file there is a path that goes nowhere.
    const size_t length = std::wcslen(fileName);
    // The length test keeps the index from reaching before an empty name.
    if (length > 0 && (fileName[length - 1] == L'\\' || fileName[length - 1] == L'/') &&
        !(facts.attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return INVALID_FILE_ATTRIBUTES;
    }
    return facts.attributes;
  });
}

BOOL GetFileAttributesExW(LPCWSTR fileName, GET_FILEEX_INFO_LEVELS infoLevel, LPVOID information) {
  return GuardFileCall(FALSE, [&]() -> BOOL {
    if (fileName == nullptr || information == nullptr || infoLevel != GetFileExInfoStandard)
      return FailWith(ERROR_INVALID_PARAMETER);
    std::string path = plat::ToHostPath(fileName);
    plat::FileFacts facts;
    if (int error = plat::ReadFileFacts(path, &facts); error != 0)
      return FailWithErrno(error, path);
    // Filled locally and copied out in one go, so the caller's memory is untouched when the call
    // fails.
    WIN32_FILE_ATTRIBUTE_DATA data{};
    data.dwFileAttributes = facts.attributes;
    data.ftCreationTime = facts.creationTime;
    data.ftLastAccessTime = facts.lastAccessTime;
    data.ftLastWriteTime = facts.lastWriteTime;
    plat::SplitSize(facts.size, &data.nFileSizeHigh, &data.nFileSizeLow);
    std::memcpy(information, &data, sizeof(data));
    return TRUE;
  });
}

// Only the read-only bit has a host meaning: it takes away or gives back the write permission.
BOOL SetFileAttributesW(LPCWSTR fileName, DWORD attributes) {
  return GuardFileCall(FALSE, [&]() -> BOOL {
    if (fileName == nullptr)
      return FailWith(ERROR_INVALID_PARAMETER);
    std::string path = plat::ToHostPath(fileName);
    struct stat facts {};
    // Both stat and chmod follow symbolic links, so the mode read here belongs to the file that is
    // changed.
    if (stat(path.c_str(), &facts) != 0)
      return FailWithErrno(errno, path);
    // A folder is accepted without a change, in line with FillFacts, which does not report folders
    // as read-only.
    if (S_ISDIR(facts.st_mode))
      return TRUE;
    mode_t mode = facts.st_mode & 07777;
    // Setting the bit removes write permission for everybody, clearing it gives it back to the
    // owner alone. A file with 0664 becomes 0444 and then 0644, so the two steps do not restore
    // the group's right.
    mode = (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? (mode & ~static_cast<mode_t>(0222))
                                                       : (mode | S_IWUSR);
    if (chmod(path.c_str(), mode) != 0)
      return FailWithErrno(errno, path);
    return TRUE;
  });
}

DWORD GetFullPathNameW(LPCWSTR fileName, DWORD size, LPWSTR buffer, LPWSTR* filePart) {
  return GuardFileCall(DWORD{0}, [&]() -> DWORD {
    // Cleared first, so the early returns below leave no stale pointer with the caller.
    if (filePart != nullptr)
      *filePart = nullptr;
    if (fileName == nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    if (*fileName == L'\0') {
      SetLastError(ERROR_INVALID_NAME);
      return 0;
    }
    std::wstring full = plat::FullWindowsPath(fileName);
    // Windows drops the trailing dots and blanks of the last name, as no name can end in them.
    const size_t lastName = full.find_last_of(L'\\') + 1;
    // For `C:\dir\a. .` lastName is 7 and three characters are dropped, leaving `C:\dir\a`. The
    // size test stops at the backslash, and a last name that is exactly `..` is kept. Without a
    // backslash, npos + 1 wraps to 0 and nothing is trimmed.
    while (full.size() > lastName && (full.back() == L'.' || full.back() == L' ') && lastName > 0 &&
           full.compare(lastName, std::wstring::npos, L"..") != 0)
      full.pop_back();
    // The two results count differently: a buffer that is too small gets the size needed with the
    // terminator, success gives the length without it. For `C:\a`, size 4 returns 5, while size 5
    // writes the path and returns 4.
    if (buffer == nullptr || size <= full.size())
      return static_cast<DWORD>(full.size() + 1);
    std::wmemcpy(buffer, full.data(), full.size());
    buffer[full.size()] = L'\0';
    // A path that ends in a backslash has no last name, so filePart stays null. For `C:\dir\a.txt`
    // it points at buffer + 7.
    if (filePart != nullptr && !full.empty() && full.back() != L'\\') {
      std::wstring::size_type separator = full.find_last_of(L'\\');
      *filePart = buffer + (separator == std::wstring::npos ? 0 : separator + 1);
    }
    return static_cast<DWORD>(full.size());
  });
}
