// The machine's logical drives: the "drives" section of the description, or, without one, the
// drive folders of the machine root as fixed disks measured on the host's file system.
#include <dirent.h>
#include <sys/statvfs.h>
#include <memory>

#include <algorithm>
#include <cctype>
#include <cwctype>
#include <string>
#include <vector>

#include "plat/machine.h"
#include "plat/text.h"
#include "win32/sysinfo.h"

namespace {

struct Drive {
  wchar_t letter = L'C';
  UINT type = DRIVE_FIXED;
  bool measured = false;  // sizes from the host's file system
  ULONGLONG total = 0;
  ULONGLONG free = 0;
  ULONGLONG freeToCaller = 0;
  DWORD error = 0;  // the free-space query fails with this
};

UINT DriveType(const std::string& name) {
  static const std::pair<const char*, UINT> kTypes[] = {
      {"unknown", DRIVE_UNKNOWN}, {"removable", DRIVE_REMOVABLE}, {"fixed", DRIVE_FIXED},
      {"remote", DRIVE_REMOTE},   {"cdrom", DRIVE_CDROM},         {"ramdisk", DRIVE_RAMDISK}};
  for (const auto& [text, type] : kTypes)
    if (plat::EqualsNoCase(name, text))
      return type;
  return DRIVE_UNKNOWN;
}

ULONGLONG Bytes(const nlohmann::json& drive, const char* name, ULONGLONG fallback) {
  auto it = drive.find(name);
  if (it == drive.end())
    return fallback;
  if (it->is_number_unsigned())
    return it->get<ULONGLONG>();
  if (it->is_string())
    return std::stoull(it->get<std::string>());
  return fallback;
}

std::vector<Drive> Drives() {
  std::vector<Drive> drives;
  const std::shared_ptr<const nlohmann::json> sharedDescription = plat::SharedMachineDescription();
  const nlohmann::json& description = *sharedDescription;
  auto section = description.find("drives");
  if (section != description.end() && section->is_array()) {
    for (const auto& entry : *section) {
      if (!entry.is_object() || !entry.contains("letter") || !entry["letter"].is_string())
        continue;
      std::string letter = entry["letter"].get<std::string>();
      if (letter.empty() || !std::isalpha(static_cast<unsigned char>(letter[0])))
        continue;
      Drive drive;
      drive.letter = static_cast<wchar_t>(std::toupper(static_cast<unsigned char>(letter[0])));
      drive.type = DriveType(entry.value("type", std::string("fixed")));
      try {
        drive.total = Bytes(entry, "totalBytes", 0);
        drive.free = Bytes(entry, "freeBytes", 0);
        drive.freeToCaller = Bytes(entry, "freeToCallerBytes", drive.free);
      } catch (const std::exception&) {
        drive.error = ERROR_INVALID_DATA;
      }
      if (!entry.value("media", true))
        drive.error = ERROR_NOT_READY;
      if (entry.contains("error") && entry["error"].is_number_unsigned())
        drive.error = entry["error"].get<DWORD>();
      drives.push_back(drive);
    }
  } else {
    std::string root;
    if (plat::FindMachineRoot(&root)) {
      for (char c = 'a'; c <= 'y'; ++c) {
        std::string folder = root + "/drive_" + c;
        if (DIR* dir = opendir(folder.c_str())) {
          closedir(dir);
          Drive drive;
          drive.letter = static_cast<wchar_t>(std::toupper(c));
          drive.measured = true;
          drives.push_back(drive);
        }
      }
    }
  }
  // Windows lists its drives in letter order.
  std::sort(drives.begin(), drives.end(),
            [](const Drive& a, const Drive& b) { return a.letter < b.letter; });
  return drives;
}

// The drive letter that a path starts with, or 0; a null path names the current drive, which is
// always C: here.
wchar_t LetterOf(LPCWSTR path) {
  if (path == nullptr || path[0] == 0)
    return L'C';
  std::wstring_view view(path);
  if (view.substr(0, 4) == L"\\\\?\\")
    view.remove_prefix(4);
  if (view.size() >= 2 && view[1] == L':' && std::iswalpha(static_cast<wint_t>(view[0])))
    return static_cast<wchar_t>(std::towupper(static_cast<wint_t>(view[0])));
  return 0;
}

const Drive* FindDrive(const std::vector<Drive>& drives, wchar_t letter) {
  for (const Drive& drive : drives)
    if (drive.letter == letter)
      return &drive;
  return nullptr;
}

}  // namespace

DWORD GetLogicalDrives() {
  DWORD mask = 0;
  for (const Drive& drive : Drives())
    mask |= 1u << (drive.letter - L'A');
  return mask;
}

DWORD GetLogicalDriveStringsW(DWORD bufferLength, LPWSTR buffer) {
  std::wstring strings;
  for (const Drive& drive : Drives()) {
    strings.push_back(drive.letter);
    strings.append(L":\\");
    strings.push_back(0);
  }
  DWORD length = static_cast<DWORD>(strings.size());
  // The buffer takes the strings and the final terminator; a short one is left untouched and
  // the answer is the size it would need.
  if (buffer == nullptr || bufferLength < length + 1)
    return length + 1;
  std::wmemcpy(buffer, strings.data(), strings.size());
  buffer[length] = 0;
  return length;
}

UINT GetDriveTypeW(LPCWSTR rootPathName) {
  wchar_t letter = LetterOf(rootPathName);
  if (letter == 0)
    return DRIVE_NO_ROOT_DIR;
  std::wstring_view rest(rootPathName ? rootPathName : L"C:\\");
  size_t colon = rest.find(L':');
  // Only a drive's root names it: "C:\" (or "C:"), not a folder on it.
  std::wstring_view tail = rest.substr(colon + 1);
  // Separators may be doubled ("C://"), as callers that join a letter and a root build them.
  if (tail.find_first_not_of(L"\\/") != std::wstring_view::npos)
    return DRIVE_NO_ROOT_DIR;
  std::vector<Drive> drives = Drives();
  const Drive* drive = FindDrive(drives, letter);
  return drive ? drive->type : DRIVE_NO_ROOT_DIR;
}

BOOL GetDiskFreeSpaceExW(LPCWSTR directoryName, PULARGE_INTEGER freeBytesAvailableToCaller,
                         PULARGE_INTEGER totalNumberOfBytes,
                         PULARGE_INTEGER totalNumberOfFreeBytes) {
  wchar_t letter = LetterOf(directoryName);
  std::vector<Drive> drives = Drives();
  const Drive* drive = letter ? FindDrive(drives, letter) : nullptr;
  if (drive == nullptr) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  if (drive->error != 0) {
    SetLastError(drive->error);
    return FALSE;
  }
  ULONGLONG total = drive->total;
  ULONGLONG free = drive->free;
  ULONGLONG freeToCaller = drive->freeToCaller;
  if (drive->measured) {
    std::string folder = plat::MachineRoot() + "/drive_" +
                         static_cast<char>(std::tolower(static_cast<int>(drive->letter)));
    struct statvfs info;
    if (statvfs(folder.c_str(), &info) != 0) {
      SetLastError(ERROR_NOT_READY);
      return FALSE;
    }
    total = static_cast<ULONGLONG>(info.f_blocks) * info.f_frsize;
    free = static_cast<ULONGLONG>(info.f_bfree) * info.f_frsize;
    freeToCaller = static_cast<ULONGLONG>(info.f_bavail) * info.f_frsize;
  }
  if (freeBytesAvailableToCaller != nullptr)
    freeBytesAvailableToCaller->QuadPart = freeToCaller;
  if (totalNumberOfBytes != nullptr)
    totalNumberOfBytes->QuadPart = total;
  if (totalNumberOfFreeBytes != nullptr)
    totalNumberOfFreeBytes->QuadPart = free;
  return TRUE;
}
