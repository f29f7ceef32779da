#include <gtest/gtest.h>

#include "log_word_switch.h"

namespace kvlog::detail {
namespace {

TEST(LogWordSwitchTest, TakesThePlainWordAfterTheSwitch) {
  struct Case {
    const wchar_t* commandLine;
    const wchar_t* word;
  };
  const Case cases[] = {
      {L"host.exe -logAnthorFile Second -x", L"Second"},
      {L"host.exe -logAnthorFile   spaced", L"spaced"},
      {L"host.exe -logAnthorFile x", L"x"},         // one character at the very end
      {L"host.exe -logAnthorFile", L""},            // the switch at the very end
      {L"host.exe -logAnthorFile ", L""},           // a blank and nothing more
      {L"host.exe -logAnthorFileX y", L""},         // followed directly by a non-blank
      {L"host.exe -logAnthorFile  ", L""},          // blanks only
      {L"host.exe -logantHorFile word", L""},       // the switch is case-sensitive
      {L"host.exe x-logAnthorFile word", L"word"},  // found anywhere in the line
      {L"host.exe -logAnthorFile v1.2_a-b", L"v1.2_a-b"},
      // Words that would lead a file name out of the log folder, or are no file name at all.
      {L"host.exe -logAnthorFile ..\\x", L""},
      {L"host.exe -logAnthorFile a/b", L""},
      {L"host.exe -logAnthorFile a\\b", L""},
      {L"host.exe -logAnthorFile C:x", L""},
      {L"host.exe -logAnthorFile ..", L""},
      {L"host.exe -logAnthorFile x..y", L""},
      {L"host.exe -logAnthorFile a|b", L""},
      {L"host.exe -logAnthorFile \"quoted\"", L""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.word, LogWordFromCommandLine(c.commandLine)) << c.commandLine;
}

TEST(LogWordSwitchTest, AWordOfAFullPathOrMoreIsLeftOut) {
  EXPECT_EQ(std::wstring(259, L'w'),
            LogWordFromCommandLine(L"h -logAnthorFile " + std::wstring(259, L'w')));
  EXPECT_EQ(L"", LogWordFromCommandLine(L"h -logAnthorFile " + std::wstring(260, L'w')));
}

}  // namespace
}  // namespace kvlog::detail
