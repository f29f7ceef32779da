// The input record file's counters, its durations and the weekly rows it turns into.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "input_record.h"
#include "temp_machine.h"

namespace {

TEST(InputRecord, CounterReadings) {
  const struct {
    const wchar_t* text;
    int32_t value;
  } cases[] = {{L"12", 12},
               {L"  7", 7},
               {L"-1", -1},
               {L"+3x", 3},
               {L"abc", 0},
               {L"", 0},
               {L"99999999999", INT32_MAX},
               {L"-99999999999", INT32_MIN}};
  for (const auto& c : cases)
    EXPECT_EQ(CounterValue(c.text), c.value) << c.text;
}

TEST(InputRecord, Durations) {
  const struct {
    int32_t seconds;
    const wchar_t* text;
  } cases[] = {{0, L"00:00:00:00"},     {59, L"00:00:00:59"},       {86400, L"01:00:00:00"},
               {90061, L"01:01:01:01"}, {8640000, L"100:00:00:00"}, {25 * 3600, L"01:01:00:00"}};
  for (const auto& c : cases)
    EXPECT_EQ(FormatDuration(c.seconds), c.text) << c.seconds;
}

class InputRecordFileTest : public ::testing::Test {
 protected:
  plat::testing::TempMachine machine;
  InputRecordFile file{L"C:\\InputRecord.ini"};
  std::vector<std::wstring> rows;
  std::vector<std::wstring> logs;
  // Results handed back to the row insertions, in order; 0 once they run out.
  std::vector<long> results;

  int64_t Report(int64_t now = 2000000, int64_t last = 1000) {
    return SendWeeklyInputReport(
        file,
        [this](const std::wstring& table, const std::wstring* names, const std::wstring* values,
               int count) -> long {
          EXPECT_EQ(table, L"UserBehavior");
          EXPECT_EQ(count, 2);
          EXPECT_EQ(names[0], L"freq");
          EXPECT_EQ(values[0], L"79");
          rows.push_back(values[1]);
          const long result = results.empty() ? 0 : results.front();
          if (!results.empty())
            results.erase(results.begin());
          return result;
        },
        [this](const wchar_t* text) { logs.push_back(text); }, now, last);
  }
};

TEST_F(InputRecordFileTest, CountersAddAndHoldTheirRange) {
  file.AddToCounter(L"Mouse", L"DragMove", 1);
  file.AddToCounter(L"Mouse", L"Dragmove", 1);
  EXPECT_EQ(file.Read(L"Mouse", L"DRAGMOVE", L"N/A"), L"2");
  file.AddToCounter(L"TouchPad", L"TwoFinger", -1);
  EXPECT_EQ(file.Read(L"TouchPad", L"TwoFinger", L"N/A"), L"-1");
  file.Write(L"Screen", L"Portrait", L"2147483600");
  file.AddToCounter(L"Screen", L"Portrait", 3600);
  EXPECT_EQ(file.Read(L"Screen", L"Portrait", L"N/A"), L"2147483647");
}

TEST_F(InputRecordFileTest, AWeekWithoutGamesMakesOneRowAndStartsOver) {
  file.AddToCounter(L"Mouse", L"Click", 2);
  file.AddToCounter(L"Mouse", L"DragMove", 1);
  file.AddToCounter(L"TouchPad", L"TwoFinger", -1);
  file.AddToCounter(L"Screen", L"Landscape", 90061);
  EXPECT_EQ(Report(), 2000000);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(
      rows[0],
      L"'{\"Gaming\":\"0\",\"MS\":{\"Click_Value\":\"2\",\"dragmove_Value\":\"1\"},"
      L"\"TP\":{\"Click_Value\":\"0\",\"dragmove_Value\":\"0\",\"multifingers_Value\":\"-1\"},"
      L"\"TS\":{\"Click_Value\":\"0\",\"dragmove_Value\":\"0\",\"multifingers_Value\":\"0\"},"
      L"\"SoftKB_Act\":\"0\",\"Screen_Rotate_Portrait\":\"00:00:00:00\","
      L"\"Screen_Rotate_Landscape\":\"01:01:01:01\"}'");
  EXPECT_EQ(file.Read(L"Mouse", L"Click", L"N/A"), L"N/A");
  EXPECT_EQ(file.Read(L"Last Update", L"Time", L"N/A"), L"2000000");
  EXPECT_EQ(logs.back(), L"Remove uploaded data success");
}

TEST_F(InputRecordFileTest, InGameScreenTimeAloneMakesASecondRow) {
  file.AddToCounter(L"ScreenInGame", L"Portrait", 59);
  Report();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_NE(rows[1].find(L"\"Gaming\":\"1\""), std::wstring::npos);
  EXPECT_NE(rows[1].find(L"\"Screen_Rotate_Portrait\":\"00:00:00:59\""), std::wstring::npos);
}

TEST_F(InputRecordFileTest, FailedRowsNeverSendACountTwice) {
  file.AddToCounter(L"Mouse", L"Click", 1);
  file.AddToCounter(L"MouseInGame", L"Click", 1);
  results = {5};  // the normal row fails: everything stays for next week
  EXPECT_EQ(Report(), 1000);
  EXPECT_EQ(file.Read(L"Mouse", L"Click", L"N/A"), L"1");
  EXPECT_EQ(logs.back(), L"Upload not gaming data to DB failed");

  results = {0, 5};  // the in-game row fails after the normal one was stored
  rows.clear();
  EXPECT_EQ(Report(), 1000);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(file.Read(L"Mouse", L"Click", L"N/A"), L"N/A");
  EXPECT_EQ(file.Read(L"MouseInGame", L"Click", L"N/A"), L"1");

  rows.clear();
  Report();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_NE(rows[0].find(L"\"MS\":{\"Click_Value\":\"0\""), std::wstring::npos);
  EXPECT_NE(rows[1].find(L"\"MS\":{\"Click_Value\":\"1\""), std::wstring::npos);
}

TEST_F(InputRecordFileTest, StoredTextCannotBreakTheReport) {
  file.Write(L"Mouse", L"Click", L"1\",\"Gaming\":\"9\\");
  Report();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_NE(rows[0].find(L"\"Click_Value\":\"1\\\",\\\"Gaming\\\":\\\"9\\\\\""),
            std::wstring::npos);
}

}  // namespace
