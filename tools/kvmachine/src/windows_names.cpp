/*
 * Checks Windows paths given as text and maps them to host paths inside a machine root.
 * CheckedDrivePath normalizes the slashes and tests the components with IsValidWindowsName;
 * HostPathInMachine then asks the layer for the mapping and confirms that the result lies in the
 * right drive folder.
 */
#include "windows_names.h"

#include <cwctype>

#include "failure.h"
#include "machine_scope.h"
#include "plat/machine.h"
#include "plat/text.h"

namespace kvmachine {

bool IsValidWindowsName(std::wstring_view name) {
  if (name.empty() || name == L"." || name == L"..")
    return false;
  for (wchar_t c : name) {
    if (c < 0x20 || std::wstring_view(L"\\/:*?\"<>|").find(c) != std::wstring_view::npos)
      return false;
  }
  return name.back() != L'.' && name.back() != L' ';
}

std::wstring CheckedDrivePath(const std::string& text, const std::string& what) {
  std::wstring path = plat::FromUtf8(text);
  for (wchar_t& c : path) {
    if (c == L'/')
      c = L'\\';
  }
  // Builds the exception without throwing it, so the throw stays visible at the places that use
  // it.
  auto fail = [&](const std::string& why) { return Failure(what + ": \"" + text + "\" " + why); };
  // Four characters are the least, so "C:\" alone is refused. iswalpha may accept letters beyond
  // ASCII, hence the second test of the drive letter.
  if (path.size() < 4 || !std::iswalpha(path[0]) || path[0] > 0x7F || path[1] != L':' ||
      path[2] != L'\\')
    throw fail("is not an absolute path on a drive (such as C:\\Folder\\File)");
  if (std::towupper(path[0]) == L'Z')
    throw fail("is on Z:, the host's own files");
  size_t start = 3;
  // The <= lets a trailing backslash count: in "C:\a\" the last round starts at 5, the path's
  // length, and finds an empty component, which is refused.
  while (start <= path.size()) {
    size_t end = path.find(L'\\', start);
    if (end == std::wstring::npos)
      end = path.size();
    if (!IsValidWindowsName(std::wstring_view(path).substr(start, end - start)))
      throw fail("has an empty or invalid component");
    start = end + 1;
  }
  return path;
}

std::string HostPathInMachine(const std::string& root, const std::wstring& drivePath) {
  // Must come before ToHostPath, whose mapping depends on the machine in force.
  MachineScope scope(root);
  std::string host = plat::ToHostPath(drivePath);
  char letter = static_cast<char>(std::towlower(drivePath[0]));
  // The final slash is part of the prefix, so a sibling such as drive_c2 does not pass for
  // drive_c.
  std::string drive = root + "/drive_" + letter + "/";
  if (host.compare(0, drive.size(), drive) != 0)
    throw Failure("\"" + plat::ToUtf8(drivePath) + "\" maps to " + host + ", outside " + drive);
  return host;
}

}  // namespace kvmachine
