// The input record file InputRecord.ini: every input count is added to it at once, and once a
// week its counts become the freq 79 rows of UserBehavior and the file starts over.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class InputRecordFile {
 public:
  explicit InputRecordFile(std::wstring path) : m_path(std::move(path)) {}

  // <all-users application data>\KOVO\BRISVEL SKARN Service\InputRecord.ini
  static std::wstring DefaultPath();

  const std::wstring& Path() const { return m_path; }
  std::wstring Read(const wchar_t* section, const wchar_t* key, const wchar_t* fallback) const;
  bool Write(const wchar_t* section, const wchar_t* key, const std::wstring& value) const;
  bool RemoveSection(const wchar_t* section) const;
  bool Remove() const;
  bool Exists() const;

  // Adds `amount` to the key; the sum stays inside the signed 32-bit range instead of wrapping.
  void AddToCounter(const std::wstring& section, const std::wstring& key, int32_t amount) const;

 private:
  std::wstring m_path;
};

// The integer reading of a stored value: leading white space, an optional sign and the digits
// that follow; 0 without digits; held to the signed 32-bit range.
int32_t CounterValue(const std::wstring& text);

// DD:HH:MM:SS
std::wstring FormatDuration(int32_t seconds);

// The report text of one row ('{...}', a quoted JSON object), from the normal sections or the
// in-game ones.
std::wstring InputReportText(const InputRecordFile& file, bool gaming);

using InsertRowFunction = std::function<long(const std::wstring& table, const std::wstring* names,
                                             const std::wstring* values, int count)>;
using ReportLogFunction = std::function<void(const wchar_t* text)>;

// Inserts the week's rows and starts the file over. `now` is seconds since 1970; returns the new
// last report time, or `lastReport` when the file was kept.
int64_t SendWeeklyInputReport(const InputRecordFile& file, const InsertRowFunction& insertRow,
                              const ReportLogFunction& log, int64_t now, int64_t lastReport);

// Seconds after the last report at which the next one is due (strictly more than this).
inline constexpr int64_t kInputReportPeriod = 604800;
