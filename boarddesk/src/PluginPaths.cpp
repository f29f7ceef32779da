/*
 * Builds paths in layers, from Program Files to the plug-in's folder to a file in it; an empty
 * string from one layer is passed on, so callers need to test only the last result.
 */
#include "PluginPaths.h"

#include "win32.h"

namespace boarddesk {

std::wstring ProgramFilesFolder() {
  wchar_t folder[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, 0, folder)))
    return std::wstring();
  return folder;
}

std::wstring PluginFolder() {
  const std::wstring programFiles = ProgramFilesFolder();
  if (programFiles.empty())
    return std::wstring();
  return programFiles + L"\\KOVO\\BRISVEL SKARN Lite Service\\BoardDesk";
}

std::wstring PluginFile(const std::wstring& name) {
  const std::wstring folder = PluginFolder();
  if (folder.empty())
    return std::wstring();
  std::wstring path = folder + L"\\" + name;
  // 260 counts the closing NUL, so 259 characters is the longest path returned.
  if (path.size() >= kMaxPathCharacters)
    return std::wstring();
  return path;
}

}  // namespace boarddesk
