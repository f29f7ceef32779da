/*
 * Keeps input counters in an INI file and turns them into report rows. AddToCounter raises single
 * values; InputReportText reads them back as one quoted JSON text for either the normal or the
 * in-game sections. SendWeeklyInputReport hands these texts to the row function and clears what
 * was stored, then starts a new file holding the time of the report. Nothing is cached between
 * calls, so the file is the only state.
 */
#include "input_record.h"

#include <climits>
#include <cwctype>

#include <nlohmann/json.hpp>

#include "plat/text.h"
#include "win32.h"

namespace {

struct CountKeys {
  const wchar_t* mouse;
  const wchar_t* touchPad;
  const wchar_t* touchScreen;
  const wchar_t* softKeyboard;
  const wchar_t* screen;
};

constexpr CountKeys kNormal = {L"Mouse", L"TouchPad", L"TouchScreen", L"SoftKB", L"Screen"};
constexpr CountKeys kInGame = {L"MouseInGame", L"TouchPadInGame", L"TouchScreenInGame",
                               L"SoftKBinGame", L"ScreenInGame"};

struct Member {
  int group;  // 0 mouse, 1 touch pad, 2 touch screen, 3 soft keyboard, 4 screen
  const wchar_t* key;
};
// The in-game values that decide whether a second row is sent; one differing from "0" is enough.
constexpr Member kMembers[] = {{0, L"Click"},    {0, L"Dragmove"},  {1, L"Click"},
                               {1, L"Dragmove"}, {1, L"TwoFinger"}, {2, L"Click"},
                               {2, L"Dragmove"}, {2, L"TwoFinger"}, {3, L"Count"},
                               {4, L"Portrait"}, {4, L"Landscape"}};

// The array order is the meaning of the group numbers in Member, so both must change together. The
// group is not range-checked and must be 0 to 4.
const wchar_t* SectionOf(const CountKeys& keys, int group) {
  const wchar_t* sections[] = {keys.mouse, keys.touchPad, keys.touchScreen, keys.softKeyboard,
                               keys.screen};
  return sections[group];
}

std::string Utf8(const std::wstring& text) {
  return plat::ToUtf8(text);
}

}  // namespace

std::wstring InputRecordFile::DefaultPath() {
  wchar_t folder[MAX_PATH] = {};
  // The flag creates the common data folder itself when it is missing, not the subfolders added
  // below. An empty result means that there is no usable path.
  if (FAILED(
          SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, folder)))
    return L"";
  return std::wstring(folder) + L"\\KOVO\\BRISVEL SKARN Service\\InputRecord.ini";
}

std::wstring InputRecordFile::Read(const wchar_t* section, const wchar_t* key,
                                   const wchar_t* fallback) const {
  // Values longer than 259 characters are cut to fit the buffer and its terminator.
  wchar_t value[260] = {};
  GetPrivateProfileStringW(section, key, fallback, value, 260, m_path.c_str());
  return value;
}

bool InputRecordFile::Write(const wchar_t* section, const wchar_t* key,
                            const std::wstring& value) const {
  return WritePrivateProfileStringW(section, key, value.c_str(), m_path.c_str()) != FALSE;
}

bool InputRecordFile::RemoveSection(const wchar_t* section) const {
  // A null key makes the call delete the whole section with all its keys.
  return WritePrivateProfileStringW(section, nullptr, nullptr, m_path.c_str()) != FALSE;
}

bool InputRecordFile::Exists() const {
  return GetFileAttributesW(m_path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool InputRecordFile::Remove() const {
  DeleteFileW(m_path.c_str());
  // Judged by the file's absence rather than by DeleteFileW, so a file that never existed also
  // counts as removed.
  return !Exists();
}

// Reads leading blanks, a sign and digits, and stops at the first other character: " -12abc" gives
// -12 and "abc" gives 0.
int32_t CounterValue(const std::wstring& text) {
  size_t at = 0;
  while (at < text.size() && std::iswspace(text[at]))
    ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == L'+' || text[at] == L'-'))
    negative = text[at++] == L'-';
  int64_t value = 0;
  for (; at < text.size() && text[at] >= L'0' && text[at] <= L'9'; ++at) {
    value = value * 10 + (text[at] - L'0');
    // Capping at every digit keeps a long run of digits from overflowing int64_t. The cap is one
    // above INT32_MAX so that -2147483648 can still be reached; a positive value is lowered again
    // after the sign is applied.
    if (value > static_cast<int64_t>(INT32_MAX) + 1)
      value = static_cast<int64_t>(INT32_MAX) + 1;
  }
  if (negative)
    value = -value;
  if (value > INT32_MAX)
    value = INT32_MAX;
  return static_cast<int32_t>(value);
}

void InputRecordFile::AddToCounter(const std::wstring& section, const std::wstring& key,
                                   int32_t amount) const {
  const std::wstring text = Read(section.c_str(), key.c_str(), L"N/A");
  const int64_t base = text == L"N/A" ? 0 : CounterValue(text);
  // Summed in 64 bits and then held at the int32_t limits, so a full counter stays at its maximum
  // instead of wrapping.
  int64_t sum = base + amount;
  if (sum > INT32_MAX)
    sum = INT32_MAX;
  if (sum < INT32_MIN)
    sum = INT32_MIN;
  Write(section.c_str(), key.c_str(), std::to_wstring(sum));
}

// Gives days:hours:minutes:seconds, at least two digits each: 90061 becomes "01:01:01:01". Days
// above 99 keep all their digits.
std::wstring FormatDuration(int32_t seconds) {
  const int32_t parts[4] = {seconds / 86400, (seconds % 86400) / 3600, (seconds % 3600) / 60,
                            seconds % 60};
  std::wstring text;
  for (int i = 0; i < 4; ++i) {
    std::wstring number = std::to_wstring(parts[i]);
    if (number.size() < 2)
      number.insert(0, 2 - number.size(), L'0');
    if (i != 0)
      text += L':';
    text += number;
  }
  return text;
}

std::wstring InputReportText(const InputRecordFile& file, bool gaming) {
  const CountKeys& keys = gaming ? kInGame : kNormal;
  // Counts go into the report as the text found in the file, with "0" for a missing key, whereas
  // durations pass through CounterValue, so text that is not a number becomes 00:00:00:00.
  auto count = [&](int group, const wchar_t* key) {
    return Utf8(file.Read(SectionOf(keys, group), key, L"0"));
  };
  auto duration = [&](const wchar_t* key) {
    return Utf8(FormatDuration(CounterValue(file.Read(keys.screen, key, L"0"))));
  };
  // ordered_json keeps the members in the order the report's readers expect; the writer escapes
  // whatever text the file holds.
  nlohmann::ordered_json report;
  report["Gaming"] = gaming ? "1" : "0";
  report["MS"]["Click_Value"] = count(0, L"Click");
  report["MS"]["dragmove_Value"] = count(0, L"Dragmove");
  report["TP"]["Click_Value"] = count(1, L"Click");
  report["TP"]["dragmove_Value"] = count(1, L"Dragmove");
  report["TP"]["multifingers_Value"] = count(1, L"TwoFinger");
  report["TS"]["Click_Value"] = count(2, L"Click");
  report["TS"]["dragmove_Value"] = count(2, L"Dragmove");
  report["TS"]["multifingers_Value"] = count(2, L"TwoFinger");
  report["SoftKB_Act"] = count(3, L"Count");
  report["Screen_Rotate_Portrait"] = duration(L"Portrait");
  report["Screen_Rotate_Landscape"] = duration(L"Landscape");
  // The outer single quotes make the JSON a text value in the row format. The replace handler puts
  // a substitute for invalid UTF-8, where the default one would throw.
  return L"'" +
         plat::FromUtf8(report.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)) +
         L"'";
}

// Returns now when the whole report went through and lastReport when any step failed, so the
// caller can tell from the result whether the report is still due.
int64_t SendWeeklyInputReport(const InputRecordFile& file, const InsertRowFunction& insertRow,
                              const ReportLogFunction& log, int64_t now, int64_t lastReport) {
  if (!insertRow)
    return lastReport;
  const std::wstring names[2] = {L"freq", L"generic1"};
  const std::wstring normal[2] = {L"79", InputReportText(file, false)};
  // The row function returns 0 for success. On failure nothing has been cleared yet, so the same
  // counts are there for the next attempt.
  if (insertRow(L"UserBehavior", names, normal, 2) != 0) {
    log(L"Upload not gaming data to DB failed");
    return lastReport;
  }
  log(L"Upload not gaming data to DB success");
  // The stored normal counts go now, so that a failed in-game row cannot send them twice.
  for (const wchar_t* section :
       {kNormal.mouse, kNormal.touchPad, kNormal.touchScreen, kNormal.softKeyboard, kNormal.screen})
    file.RemoveSection(section);
  bool present = false;
  // A missing key reads as "0", so it and a stored "0" both count as no in-game use.
  for (const Member& member : kMembers)
    present = present || file.Read(SectionOf(kInGame, member.group), member.key, L"0") != L"0";
  if (!present) {
    log(L"hasNonDefaultValue = false");
  } else {
    log(L"hasNonDefaultValue = true");
    const std::wstring gaming[2] = {L"79", InputReportText(file, true)};
    const bool stored = insertRow(L"UserBehavior", names, gaming, 2) == 0;
    log(stored ? L"Upload gaming data to DB success" : L"Upload gaming data to DB failed");
    // The in-game sections stay in the file for the next attempt, which sends a normal row again
    // with whatever was counted since.
    if (!stored)
      return lastReport;
  }
  if (!file.Remove()) {
    log(L"Remove uploaded data failed");
    return lastReport;
  }
  log(L"Remove uploaded data success");
  // Written after the removal, which would otherwise delete it as well; the write creates the file
  // anew with this entry alone.
  file.Write(L"Last Update", L"Time", std::to_wstring(now));
  return now;
}
