/*
 * Works out full Windows paths by string work alone, with the process's current folder as the one
 * outside input. FullWindowsPath first turns every slash into a backslash, then Absolute adds the
 * drive or folder that is lacking, SplitRoot cuts off the root, and a loop folds the components
 * behind it. That order matters because Absolute and SplitRoot test for backslashes alone.
 * SplitLastComponent and IsDriveRoot take the text as given, so they accept both separators.
 * Nothing is kept between calls.
 */
#include "file_paths.h"

#include <vector>

#include "win32/paths.h"

namespace plat {
namespace {

bool IsSeparator(wchar_t c) {
  return c == L'\\' || c == L'/';
}

bool HasDrivePrefix(std::wstring_view path) {
  return path.size() >= 2 && path[1] == L':' &&
         ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z'));
}

std::wstring CurrentFolder() {
  DWORD needed = GetCurrentDirectoryW(0, nullptr);
  if (needed == 0)
    return L"C:\\";
  std::wstring folder(needed, L'\0');
  DWORD length = GetCurrentDirectoryW(needed, folder.data());
  // The first call counts the terminating null and a successful second one does not, so a length
  // of needed or more means the folder's path grew in between and the buffer cannot be used.
  if (length == 0 || length >= needed)
    return L"C:\\";
  folder.resize(length);
  return folder;
}

// Splits a path that already uses "\" into its root ("C:\", "\\server\share\") and the rest.
void SplitRoot(const std::wstring& path, std::wstring* root, std::wstring* rest) {
  if (path.size() >= 2 && path[0] == L'\\' && path[1] == L'\\') {
    std::wstring::size_type server = path.find(L'\\', 2);
    std::wstring::size_type share =
        server == std::wstring::npos ? std::wstring::npos : path.find(L'\\', server + 1);
    // Without a separator after the share, the whole path is the root, so a later ".." cannot
    // climb out of the share.
    if (share == std::wstring::npos) {
      *root = path + L"\\";
      rest->clear();
    } else {
      *root = path.substr(0, share + 1);
      *rest = path.substr(share + 1);
    }
    return;
  }
  // A drive path: "C:\..." (the caller made every other form absolute).
  *root = path.substr(0, 2) + L"\\";
  *rest = path.size() > 3 ? path.substr(3) : std::wstring();
}

std::wstring Absolute(std::wstring path) {
  if (path.size() >= 2 && path[0] == L'\\' && path[1] == L'\\')
    return path;
  if (HasDrivePrefix(path)) {
    if (path.size() >= 3 && path[2] == L'\\')
      return path;
    // "C:name" is relative to the current folder when that is on the same drive.
    std::wstring current = CurrentFolder();
    // Setting bit 0x20 folds ASCII case: with "C:\work" current, "c:a" becomes "C:\work\a", while
    // "D:a" falls through to "D:\a".
    if (HasDrivePrefix(current) && (current[0] | 0x20) == (path[0] | 0x20))
      return current + L"\\" + path.substr(2);
    return path.substr(0, 2) + L"\\" + path.substr(2);
  }
  std::wstring current = CurrentFolder();
  if (!path.empty() && path[0] == L'\\') {
    std::wstring root;
    std::wstring rest;
    SplitRoot(current, &root, &rest);
    return root + path.substr(1);
  }
  return current + L"\\" + path;
}

}  // namespace

std::wstring FullWindowsPath(std::wstring_view input) {
  if (input.substr(0, 4) == L"\\\\?\\")
    return std::wstring(input);
  std::wstring path(input);
  for (wchar_t& c : path)
    if (c == L'/')
      c = L'\\';
  path = Absolute(std::move(path));

  std::wstring root;
  std::wstring rest;
  SplitRoot(path, &root, &rest);
  std::vector<std::wstring> parts;
  std::wstring::size_type start = 0;
  bool endsWithSeparator = false;
  while (start <= rest.size()) {
    std::wstring::size_type end = rest.find(L'\\', start);
    if (end == std::wstring::npos)
      end = rest.size();
    std::wstring part = rest.substr(start, end - start);
    // Overwritten on each pass, so the last part decides. For "a\" the final pass has start 2,
    // equal to the size, which is why the loop condition is <= and not <.
    endsWithSeparator = part.empty() && end == rest.size() && !rest.empty();
    if (part == L"..") {
      if (!parts.empty())
        parts.pop_back();
    } else if (!part.empty() && part != L".") {
      parts.push_back(std::move(part));
    }
    start = end + 1;
  }
  std::wstring full = root;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0)
      full += L'\\';
    full += parts[i];
  }
  if (endsWithSeparator && !parts.empty())
    full += L'\\';
  return full;
}

void SplitLastComponent(std::wstring_view path, std::wstring* folder, std::wstring* name) {
  std::wstring_view::size_type separator = path.find_last_of(L"\\/");
  if (separator == std::wstring_view::npos) {
    if (HasDrivePrefix(path)) {
      *folder = std::wstring(path.substr(0, 2));
      *name = std::wstring(path.substr(2));
    } else {
      folder->clear();
      *name = std::wstring(path);
    }
    return;
  }
  *name = std::wstring(path.substr(separator + 1));
  std::wstring_view head = path.substr(0, separator);
  while (head.size() > 1 && IsSeparator(head.back()) && !(head.size() == 3 && HasDrivePrefix(head)))
    head.remove_suffix(1);
  // A bare "C:" would mean the current folder of that drive, and an empty head would lose the
  // root, so the separator is put back.
  if (head.empty() || (head.size() == 2 && HasDrivePrefix(head)))
    head = path.substr(0, separator + 1);
  *folder = std::wstring(head);
}

bool IsDriveRoot(std::wstring_view path) {
  return path.size() == 3 && HasDrivePrefix(path) && IsSeparator(path[2]);
}

}  // namespace plat
