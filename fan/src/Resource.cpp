#include "fan/Resource.h"

#include <iterator>
#include <mutex>
#include <vector>

#include "plat/text.h"
#include "win32.h"

namespace {

std::mutex boardListsLock;

// The shipped content of the board lists file, for a data folder without one.
FcBoardLists BuiltInBoardLists() {
  return {
      {"KV-B650M_STRATA_ELITE", "KV-X870E_STRATA_MASTER"},
      {"KV-B550M_DS3H", "KV-A520M_S2H-AC"},
  };
}

std::wstring DataFolderWide();

// The names between commas of one section's "Boards" value; the built-in list when the file or
// the value is missing.
std::vector<std::string> ReadBoardList(const std::wstring& file, const wchar_t* section,
                                       std::vector<std::string> builtIn) {
  wchar_t text[4096] = {};
  const wchar_t kMissing[] = L"\x01";
  GetPrivateProfileStringW(section, L"Boards", kMissing, text, static_cast<DWORD>(std::size(text)),
                           file.c_str());
  if (std::wstring(text) == kMissing)
    return builtIn;
  std::vector<std::string> boards;
  std::wstring rest = text;
  while (!rest.empty()) {
    const size_t comma = rest.find(L',');
    std::wstring name = rest.substr(0, comma);
    rest = comma == std::wstring::npos ? std::wstring() : rest.substr(comma + 1);
    const size_t first = name.find_first_not_of(L" \t");
    const size_t last = name.find_last_not_of(L" \t");
    if (first != std::wstring::npos)
      boards.push_back(plat::ToUtf8(name.substr(first, last - first + 1)));
  }
  return boards;
}

FcBoardLists* CurrentBoardLists() {
  static FcBoardLists* lists = [] {
    FcBoardLists builtIn = BuiltInBoardLists();
    const std::wstring data = DataFolderWide();
    if (data.empty())
      return new FcBoardLists(std::move(builtIn));
    const std::wstring file = data + L"\\" + kBoardListsFileName;
    return new FcBoardLists{ReadBoardList(file, L"LowMinimumDuty", builtIn.lowMinimumDuty),
                            ReadBoardList(file, L"EcFanStop", builtIn.ecFanStop)};
  }();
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
