#include "fan/Resource.h"

#include <mutex>

#include "plat/text.h"
#include "win32.h"

namespace {

std::mutex boardListsLock;

FcBoardLists* CurrentBoardLists() {
  static FcBoardLists* lists = new FcBoardLists{
      {"KV-B650M_STRATA_ELITE", "KV-X870E_STRATA_MASTER"},
      {"KV-B550M_DS3H", "KV-A520M_S2H-AC"},
  };
  return lists;
}

// Appends a level to a folder and creates it when it is missing; a failure is not reported, the
// path is returned all the same and later opens of files in it fail.
std::wstring Level(const std::wstring& folder, const wchar_t* name) {
  std::wstring path = folder + name;
  if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES)
    CreateDirectoryW(path.c_str(), nullptr);
  return path;
}

std::wstring DataFolderWide() {
  wchar_t common[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0,
                              common)) ||
      common[0] == 0)
    return L"";
  return Level(Level(common, L"\\KOVO"), L"\\Trn");
}

std::wstring CalibrationFolderWide() {
  std::wstring data = DataFolderWide();
  return data.empty() ? L"" : Level(data, L"\\FanCorva");
}

}  // namespace

std::string ToAnsi(const std::wstring& text) {
  return plat::ToUtf8(text);
}

std::wstring FromAnsi(const std::string& text) {
  return plat::FromUtf8(text);
}

std::string GetDataFolder() {
  return ToAnsi(DataFolderWide());
}

std::string GetCalibrationFolder(bool withFile) {
  std::wstring folder = CalibrationFolderWide();
  if (folder.empty())
    return "";
  if (withFile)
    return ToAnsi(folder);
  return ToAnsi(folder) + "\\" + kCalibrationFileName;
}

std::string GetProfilesFolder() {
  std::wstring folder = CalibrationFolderWide();
  if (folder.empty())
    return "";
  return ToAnsi(Level(folder, L"\\Profiles")) + "\\";
}

FcBoardLists GetBoardLists() {
  std::lock_guard<std::mutex> guard(boardListsLock);
  return *CurrentBoardLists();
}

void SetBoardLists(FcBoardLists lists) {
  std::lock_guard<std::mutex> guard(boardListsLock);
  *CurrentBoardLists() = std::move(lists);
}
