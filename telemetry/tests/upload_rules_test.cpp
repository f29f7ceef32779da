// The upload client's results as the upload pass reads them, and the text file of a copy.
#include <gtest/gtest.h>

#include "upload_rules.h"

namespace {

// From 112 on, the listed codes wait result - 107 days, so 114 gives 7. Code 111 keeps the copy
// and retries after one day; codes in the gaps, such as 103 or 117, change nothing.
TEST(UploadOutcome, EveryResultDecidesRemovalAndTheNextPass) {
  constexpr int32_t kDay = 86400;
  const struct {
    int32_t result;
    bool remove;
    int32_t shift;
  } cases[] = {
      {100, true, 4 * kDay}, {101, true, 4 * kDay}, {102, true, 4 * kDay}, {104, true, 4 * kDay},
      {111, false, kDay},    {112, true, 5 * kDay}, {114, true, 7 * kDay}, {116, true, 9 * kDay},
      {0, false, 0},         {103, false, 0},       {110, false, 0},       {117, false, 0},
      {999, false, 0},       {-1, false, 0},
  };
  for (const auto& c : cases) {
    const UploadOutcome outcome = UploadOutcomeOf(c.result);
    EXPECT_EQ(outcome.removeCopy, c.remove) << c.result;
    EXPECT_EQ(outcome.shiftSeconds, c.shift) << c.result;
  }
}

// The dot in 1.5 must survive, and a dot in a folder name is no extension, so there .txt is
// appended.
TEST(UploadOutcome, TheTextFileReplacesOnlyTheLastExtension) {
  EXPECT_EQ(UploadTextPathOf(L"C:\\Up\\BrisvelSkarn-2024_ID_1.5.db"),
            L"C:\\Up\\BrisvelSkarn-2024_ID_1.5.txt");
  EXPECT_EQ(UploadTextPathOf(L"C:\\Up.d\\copy"), L"C:\\Up.d\\copy.txt");
}

}  // namespace
