/*
 * Checks both the result and the logged line of readRegistryDword for a missing key, a readable
 * value and values that are no DWORD. Both are needed, since a result of 0 or -1 can be a stored
 * value as well as a failure.
 */
#include "kvlog/registry_dword.h"
#include "log_test_support.h"

namespace kvlog::testing {
namespace {

class RegistryDwordTest : public LoggerTest {
 protected:
  int32_t Read(const wchar_t* value = L"EnableLog") {
    FileLogger logger;
    logger.level = kLevelDebugger;
    return readRegistryDword(logger, L"SOFTWARE\\KOVO\\BRISVEL SKARN Diagnosis", value);
  }
};

TEST_F(RegistryDwordTest, AMissingKeyIsMinusOneWithoutALine) {
  EXPECT_EQ(-1, Read());
  EXPECT_EQ("", DebugOutput());
}

TEST_F(RegistryDwordTest, TheValueIsReadAndLogged) {
  SetEnableLog(0xFFFFFFFEu);
  // The result is signed and the line is not: 0xFFFFFFFE is 4294967294 in the log and -2 for the
  // caller.
  EXPECT_EQ(-2, Read());
  EXPECT_EQ("2024-05-06 07:08:09 dwUiResult=4294967294\r\n", DebugOutput());
}

TEST_F(RegistryDwordTest, AValueThatCannotBeReadAsADwordIsZero) {
  CreateDiagnosisKeyOnly();
  EXPECT_EQ(0, Read());
  // Here the key opens and only the value is missing, which gives 0 and a line, not the silent -1
  // of a missing key.
  EXPECT_EQ("2024-05-06 07:08:09 RegQueryValueEx error 2\r\n", DebugOutput());

  ClearDebugOutput();
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS,
            RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\KOVO\\BRISVEL SKARN Diagnosis", 0,
                          KEY_SET_VALUE, &key));
  const wchar_t text[] = L"1";
  RegSetValueExW(key, L"Text", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof(text));
  const BYTE bytes[2] = {1, 0};
  RegSetValueExW(key, L"Short", 0, REG_BINARY, bytes, sizeof(bytes));
  RegCloseKey(key);
  EXPECT_EQ(0, Read(L"Text"));
  EXPECT_EQ(0, Read(L"Short"));
  // Both calls return 0; the numbers alone tell them apart: 234 stands for more data than fits,
  // 1630 for an unsupported type.
  EXPECT_EQ(
      "2024-05-06 07:08:09 RegQueryValueEx error 234\r\n"
      "2024-05-06 07:08:09 RegQueryValueEx error 1630\r\n",
      DebugOutput());
}

}  // namespace
}  // namespace kvlog::testing
