/*
 * Picks the next rotation slot from the index file, deletes that slot's old logs, records the slot
 * and builds the path of the new log. The caller creates the log itself.
 */
#include <string>
#include <vector>

#include "file_helpers_internal.h"
#include "kvlog/file_helpers.h"
#include "kvlog/log_setup.h"
#include "private_folder.h"
#include "rotation_names.h"

namespace kvlog {

void rotateLogFile(FileLogger& logger, const wchar_t* baseName, const wchar_t* folder,
                   wchar_t (&logPath)[MAX_PATH]) {
  // Stays empty when no path fits, which tells the caller to open no file.
  logPath[0] = L'\0';
  const std::string base = wideToAnsi(baseName);
  const std::string dir = wideToAnsi(folder);
  const std::string indexPath = dir + "\\" + base + ".idx";
  // With keepCount 3, a recorded 2 gives slot 3, and a recorded 3 gives (3 + 1) % 4 = 0, which
  // becomes 1.
  const int32_t slot =
      detail::NextRotationSlot(readFileToString(logger, indexPath.c_str()), logger.keepCount);

  std::vector<std::string> names;
  listFilesRecursive(names, dir);
  for (const std::string& name : names) {
    if (!detail::IsRotatedLogOfSlot(name, base, slot))
      continue;
    if (!DeleteFileW(ansiToWide((dir + "\\" + name).c_str()).c_str()))
      printConsole("no delete file %s", name.c_str());
  }

  const std::string slotText = std::to_string(slot);
  const std::wstring wideIndexPath = ansiToWide(indexPath.c_str());
  bool indexWritten = false;
  if (wideIndexPath.size() < MAX_PATH) {
    detail::RemovePlantedEntry(wideIndexPath);
    indexWritten = writeStringToFile(logger, indexPath.c_str(), slotText.data(),
                                     static_cast<DWORD>(slotText.size()));
  }
  // A slot that was not recorded cannot advance the rotation, so the log gets the plain name
  // without slot or stamp.
  if (!indexWritten) {
    printConsole("file fail generate idx");
    detail::StorePath(logPath, plat::FormatW(L"%s\\%s.log", folder, baseName));
    return;
  }
  SYSTEMTIME now{};
  GetLocalTime(&now);
  detail::StorePath(
      logPath, plat::FormatW(L"%s\\%s_%02d_%04d%02d%02d%02d%02d%02d.log", folder, baseName, slot,
                             now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond));
}

}  // namespace kvlog
