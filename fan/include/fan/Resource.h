// Where FAN's files live and the board lists that change its rules. Paths are text in the ANSI
// code page. The data folder is "<common application data>\KOVO\Trn"; calibration data and
// profiles lie below it in "FanCorva". Each folder level is created when missing.
#pragma once

#include <string>
#include <vector>

inline constexpr char kCalibrationFileName[] = "FanCalibrationData.xml";

// The data folder, or empty text when the system cannot name the common application data folder;
// then every path below is empty too and FAN touches no file, rather than using folders at the
// root of a drive.
std::string GetDataFolder();
// The calibration folder; with withFile false the calibration file's path.
std::string GetCalibrationFolder(bool withFile);
inline std::string GetCalibrationFilePath() {
  return GetCalibrationFolder(false);
}
// The profiles folder, ending in a backslash.
std::string GetProfilesFolder();

// The maker's baseboard product names (blanks written "_", slashes "-") of the two rule lists:
// boards whose default duty limit is 40 rather than 60 and that take the pump preset rule, and
// boards on which a BIOS version below 706 blocks the EC fan-stop delay. They are the "Boards"
// values (names between commas) of the sections [LowMinimumDuty] and [EcFanStop] of
// FanBoardLists.ini in the data folder, read once per process; a missing file or value gives
// the shipped lists.
inline constexpr wchar_t kBoardListsFileName[] = L"FanBoardLists.ini";
struct FcBoardLists {
  std::vector<std::string> lowMinimumDuty;
  std::vector<std::string> ecFanStop;
};
FcBoardLists GetBoardLists();
// Replaces the shipped lists (for a configuration that differs, and for tests).
void SetBoardLists(FcBoardLists lists);

// Conversions between the system's wide text and the ANSI code page.
std::string ToAnsi(const std::wstring& text);
std::wstring FromAnsi(const std::string& text);
