#include "show.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <vector>

#include "failure.h"
#include "machine_scope.h"
#include "plat/registry_problem.h"
#include "plat/text.h"
#include "win32.h"

namespace kvmachine {
namespace {

namespace fs = std::filesystem;

void ShowDrives(const fs::path& root, std::ostream& out) {
  std::vector<fs::path> drives;
  for (const fs::directory_entry& entry : fs::directory_iterator(root)) {
    std::string name = entry.path().filename().string();
    // "drive_" plus one character makes seven, so drive_c matches while drive_c_old does not.
    if (entry.is_directory() && name.size() == 7 && name.rfind("drive_", 0) == 0)
      drives.push_back(entry.path());
  }
  std::sort(drives.begin(), drives.end());
  for (const fs::path& drive : drives) {
    char letter = static_cast<char>(std::toupper(drive.filename().string().back()));
    std::vector<std::string> files;
    std::error_code error;
    // An error in opening or advancing the iterator ends the walk of this drive; the files found
    // until then are still printed.
    for (fs::recursive_directory_iterator it(drive, error), end; !error && it != end;
         it.increment(error)) {
      if (it->is_regular_file())
        files.push_back(fs::relative(it->path(), drive).string() + "  (" +
                        std::to_string(it->file_size()) + " bytes)");
    }
    std::sort(files.begin(), files.end());
    out << "files on " << letter << ":\n";
    for (std::string& file : files) {
      std::replace(file.begin(), file.end(), '/', '\\');
      out << "  " << letter << ":\\" << file << "\n";
    }
  }
}

std::string ValueText(DWORD type, const std::vector<BYTE>& data, DWORD size) {
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ: {
      std::wstring text(reinterpret_cast<const wchar_t*>(data.data()), size / sizeof(wchar_t));
      // Cuts the text at its first null, so the stored terminator is not printed; the length bound
      // covers data stored without one.
      text.resize(wcsnlen(text.c_str(), text.size()));
      return "\"" + plat::ToUtf8(text) + "\"";
    }
    case REG_DWORD: {
      uint32_t number = 0;
      // Copies no more than the value holds, so the missing bytes of a short value read as zero.
      std::memcpy(&number, data.data(), std::min<size_t>(size, sizeof(number)));
      return "dword " + std::to_string(number);
    }
    case REG_QWORD: {
      uint64_t number = 0;
      std::memcpy(&number, data.data(), std::min<size_t>(size, sizeof(number)));
      return "qword " + std::to_string(number);
    }
    default:
      return "type " + std::to_string(type) + ", " + std::to_string(size) + " bytes";
  }
}

void ShowKey(HKEY key, const std::string& path, std::ostream& out) {
  out << "  " << path << "\n";
  for (DWORD index = 0;; ++index) {
    // A value name has at most 16383 characters, so the longest one fits with its terminator.
    wchar_t name[16384];
    DWORD nameLength = 16384, type = 0, size = 0;
    if (RegEnumValueW(key, index, name, &nameLength, nullptr, &type, nullptr, &size) !=
        ERROR_SUCCESS)
      break;
    // The extra wchar_t keeps data() a usable pointer for a value of zero bytes.
    std::vector<BYTE> data(size + sizeof(wchar_t));
    // The first call replaced nameLength with the length of the name it found, so the capacity
    // must be set again.
    nameLength = 16384;
    if (RegEnumValueW(key, index, name, &nameLength, nullptr, &type, data.data(), &size) !=
        ERROR_SUCCESS)
      break;
    out << "    " << (nameLength == 0 ? "(default)" : plat::ToUtf8(name)) << " = "
        << ValueText(type, data, size) << "\n";
  }
  for (DWORD index = 0;; ++index) {
    wchar_t name[256];
    DWORD nameLength = 256;
    if (RegEnumKeyExW(key, index, name, &nameLength, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS)
      break;
    HKEY child = nullptr;
    // A subkey that cannot be opened is left out, and the walk goes on with its siblings.
    if (RegOpenKeyExW(key, name, 0, KEY_READ | KEY_WOW64_64KEY, &child) != ERROR_SUCCESS)
      continue;
    ShowKey(child, path + "\\" + plat::ToUtf8(name), out);
    RegCloseKey(child);
  }
}

// A hive that cannot be read is named with its cause, never shown as an empty registry.
void CheckHiveReads(HKEY hive, const char* name) {
  const LSTATUS status = RegQueryInfoKeyW(hive, nullptr, nullptr, nullptr, nullptr, nullptr,
                                          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (status == ERROR_SUCCESS)
    return;
  std::string problem = plat::LastRegistryProblem();
  if (problem.empty())
    problem =
        std::string("the ") + name + " hive cannot be read (error " + std::to_string(status) + ")";
  throw Failure(problem);
}

}  // namespace

void ShowMachine(const std::string& root, std::ostream& out) {
  if (!fs::is_regular_file(fs::path(root) / "machine.json"))
    throw Failure(root + " is not a machine root (no machine.json)");
  MachineScope scope(root);
  CheckHiveReads(HKEY_LOCAL_MACHINE, "HKLM");
  CheckHiveReads(HKEY_CURRENT_USER, "HKCU");
  ShowDrives(root, out);
  out << "registry:\n";
  ShowKey(HKEY_LOCAL_MACHINE, "HKLM", out);
  ShowKey(HKEY_CURRENT_USER, "HKCU", out);
}

}  // namespace kvmachine
