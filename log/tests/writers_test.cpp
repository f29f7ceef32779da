/*
 * Checks the functions that build and write lines: the stamped and the plain writer, the error
 * writer, the fallback log and the console. The level of the record picks the debugger output, the
 * log file or both, and the tests compare what arrived there byte for byte. Messages near the size
 * of the buffers show which lines are cut and which are dropped whole. The functions that only
 * build a line take no record, so their own complaints go to the debugger output whatever the
 * level.
 */
#include <sstream>
#include <string>
#include <thread>

#include "log_test_support.h"

namespace kvlog::testing {
namespace {

// dump_output_msg takes a pointer to an argument list, which a plain call cannot supply, so this
// makes one from its own arguments. The list must stay open until the call has returned. Taking
// `out` as a reference to an array fixes its size at compile time.
bool DumpOutputMsg(const wchar_t* suffix, wchar_t (&out)[kWideLineCapacity], const char* format,
                   ...) {
  va_list args;
  va_start(args, format);
  const bool built = dump_output_msg(format, suffix, out, &args);
  va_end(args);
  return built;
}

class WritersTest : public LoggerTest {
 protected:
  // A record at `level` whose log file is C:\test.log.
  void OpenLogFile(FileLogger& logger, int32_t level) {
    logger.level = level;
    // CREATE_ALWAYS empties the file, so a test that opens it once per case does not see the lines
    // of the case before.
    logger.logFile = CreateFileW(L"C:\\test.log", GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, logger.logFile);
  }
  std::string LogFileContent() const { return machine_.ReadFile("drive_c/test.log"); }
};

TEST_F(WritersTest, EachLevelSendsTheStampedAndPlainLinesWhereItSays) {
  struct Case {
    int32_t level;
    bool debugger;
    bool file;
  };
  // The levels act like two bits: 1 for the debugger output, 2 for the file, and 3 for both.
  const Case cases[] = {{0, false, false}, {1, true, false}, {2, false, true}, {3, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    ClearDebugOutput();
    FileLogger logger;
    OpenLogFile(logger, c.level);
    writeLogWithTime(logger, "[TAG][%s] value=%d", "Func", 42);
    writeLog(logger, "plain %u", 7u);
    // The stamped line has one blank after the time here and two in the log file; the plain line
    // is the same in both.
    EXPECT_EQ(c.debugger ? "2024-05-06 07:08:09 [TAG][Func] value=42\r\nplain 7\r\n" : "",
              DebugOutput());
    EXPECT_EQ(c.file ? "2024-05-06 07:08:09  [TAG][Func] value=42\r\nplain 7\r\n" : "",
              LogFileContent());
  }
}

TEST_F(WritersTest, LevelsThatWriteTheFileWriteNothingWithoutOne) {
  // Level 3 would write to the debugger output too, but without an open log file it writes to
  // neither place.
  for (int32_t level : {2, 3}) {
    FileLogger logger;
    logger.level = level;
    writeLogWithTime(logger, "lost");
    writeLog(logger, "lost");
    SetLastError(ERROR_ACCESS_DENIED);
    dump_errorcode(logger, "lost");
  }
  EXPECT_EQ("", DebugOutput());
}

TEST_F(WritersTest, LinesOfSeveralThreadsStayWhole) {
  FileLogger logger;
  OpenLogFile(logger, kLevelFile);
  constexpr int kThreads = 4;
  constexpr int kLines = 200;
  std::vector<std::thread> threads;
  // The threads share one record by reference, while the thread number is copied because the loop
  // goes on changing it.
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&logger, t] {
      for (int i = 0; i < kLines; ++i)
        writeLogWithTime(logger, "thread %d line %d %s", t, i, std::string(100, 'p').c_str());
    });
  for (std::thread& thread : threads)
    thread.join();
  std::istringstream lines(LogFileContent());
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    EXPECT_EQ(0u, line.find("2024-05-06 07:08:09  thread ")) << line;
    // getline takes away the LF and leaves the CR, so a whole line ends in 100 letters and the CR,
    // 101 characters. A line broken into by another thread would fail here, at the stamp, or in
    // the count.
    EXPECT_EQ(std::string(100, 'p') + "\r", line.substr(line.size() - 101)) << line;
    ++count;
  }
  EXPECT_EQ(kThreads * kLines, count);
}

TEST_F(WritersTest, FormatsFollowTheWindowsRules) {
  FileLogger logger;
  OpenLogFile(logger, kLevelFile);
  // %ld has to take a 32-bit LONG even where the host's long is wider, and %I64d a 64-bit value: 1
  // << 40 would not survive a cut to 32 bits.
  writeLog(logger, "%s|%S|%ls|%hs|%ld|%I64d", "narrow", L"wide", L"wide", "narrow",
           static_cast<LONG>(-1), static_cast<int64_t>(1) << 40);
  EXPECT_EQ("narrow|wide|wide|narrow|-1|1099511627776\r\n", LogFileContent());
}

TEST_F(WritersTest, MessagesOfTwoThousandFortySevenCharactersAreRefused) {
  FileLogger logger;
  OpenLogFile(logger, kLevelBoth);
  writeLogWithTime(logger, "%s", std::string(2047, 'x').c_str());
  // The message is refused before any line is built, so this complaint is the whole output
  // although the level names both places.
  EXPECT_EQ("error argument is too big\n", DebugOutput());
  EXPECT_EQ("", LogFileContent());

  // The longest message that is accepted is cut so that its stamped line fits 2048 bytes.
  ClearDebugOutput();
  writeLogWithTime(logger, "%s", std::string(2046, 'y').c_str());
  const std::string line = LogFileContent();
  // 2047 characters and the closing zero fill the 2048 bytes. The stamp with its two blanks takes
  // 21 and CR LF takes 2, so 2024 of the 2046 letters remain.
  EXPECT_EQ(2047u, line.size());
  EXPECT_EQ("2024-05-06 07:08:09  yyy", line.substr(0, 24));
  EXPECT_EQ("y\r\n", line.substr(line.size() - 3));
  // The stamp is one character shorter here, so one letter more fits and the length is the same.
  EXPECT_EQ(2047u, DebugOutput().size());
}

TEST_F(WritersTest, NoArgumentListIsRefused) {
  char out[kMessageBufferSize];
  // The list itself is required, even though this text has nothing to fill in.
  EXPECT_FALSE(formatLogMessage(out, "text", nullptr));
  EXPECT_EQ("error argument is null\n", DebugOutput());
}

TEST_F(WritersTest, ErrorLinesCarryTheSystemTextWithoutItsLineEnd) {
  FileLogger logger;
  OpenLogFile(logger, kLevelBoth);
  SetLastError(ERROR_FILE_NOT_FOUND);
  // The code comes from the thread's last error, so no other system call may stand between
  // SetLastError and this one.
  dump_errorcode(logger, "open %s", "kovo.txt");
  // The system has no text for this code, so the line shows the number alone, with a blank after
  // the bracket.
  SetLastError(12345);
  dump_errorcode(logger, "no text");
  const std::string expected =
      "open kovo.txt [SYSTEM_ERROR:2,The system cannot find the file specified.]\r\n"
      "no text [SYSTEM_ERROR:12345] \r\n";
  EXPECT_EQ(expected, LogFileContent());
  EXPECT_EQ(expected, DebugOutput());
}

TEST_F(WritersTest, ErrorSuffixesThatDoNotFitAreShortenedOrRefused) {
  wchar_t suffix[kErrorSuffixCapacity];
  SetLastError(ERROR_FILE_NOT_FOUND);
  // With the system text the suffix would take 60 characters. It does not fit in 40, so the short
  // form with the number is used, and the code is still returned.
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), getErrorCodeMsg(suffix, 40));
  EXPECT_STREQ(L" [SYSTEM_ERROR:2] ", suffix);
  EXPECT_EQ("getErrorCodeMsg buffer size is to small\n", DebugOutput());

  wchar_t tiny[5];
  SetLastError(12345);
  getErrorCodeMsg(tiny, 5);
  // When even the short form does not fit, it is cut to four characters and the closing zero.
  EXPECT_STREQ(L" [SY", tiny);

  ClearDebugOutput();
  wchar_t line[kWideLineCapacity];
  // These two bytes are not valid UTF-8, so the message cannot be turned into wide characters.
  EXPECT_FALSE(DumpOutputMsg(L"", line, "%s", "\xff\xfe"));
  // 1000 characters and a suffix of 24 make 1024, more than the wide line holds, and the call
  // fails instead of cutting the message.
  EXPECT_FALSE(
      DumpOutputMsg(std::wstring(24, L's').c_str(), line, "%s", std::string(1000, 'm').c_str()));
  EXPECT_TRUE(DumpOutputMsg(L" [SUFFIX]", line, "%s %d", "message", 1));
  EXPECT_STREQ(L"message 1 [SUFFIX]", line);
  EXPECT_EQ("dump_output_msg AnsiToUnicode fail\ndump_output_msg buffer is too small \n",
            DebugOutput());

  ClearDebugOutput();
  FileLogger logger;
  OpenLogFile(logger, kLevelBoth);
  SetLastError(12345);  // " [SYSTEM_ERROR:12345] " is 22 characters: 1000 + 22 + CR LF is too long
  dump_errorcode(logger, "%s", std::string(1000, 'm').c_str());
  EXPECT_EQ("dump_errorcode buffer is too small\n", DebugOutput());
  // An error line that is too long is dropped whole, unlike a stamped line, which is cut to fit.
  EXPECT_EQ("", LogFileContent());
}

TEST_F(WritersTest, TheFallbackLogIsAppendedWhateverTheLevel) {
  // The file is named after the running program, log_test.
  const std::string path = "drive_c/Windows/log_test.log";
  machine_.WriteFile(path, "earlier\r\n");
  {
    // This record had no set-up and has no log file; the fallback log does not depend on either.
    FileLogger first;
    writeFallbackLog(first, "first %d", 1);
  }
  FileLogger second;
  writeFallbackLog(second, "second");
  writeFallbackLog(second, "%s", std::string(2000, 'z').c_str());
  const std::string content = machine_.ReadFile(path);
  // The three short lines take 9 + 9 + 8 = 26 bytes with their line ends, so the long line starts
  // at 26.
  EXPECT_EQ("earlier\r\nfirst 1\r\nsecond\r\n", content.substr(0, 26));
  EXPECT_EQ(26u + 1023u, content.size());  // the long line cut to its 1024-byte buffer
  // The cut keeps the line end: 1021 letters and CR LF make the 1023 bytes, and the closing zero
  // fills the buffer.
  EXPECT_EQ("z\r\n", content.substr(content.size() - 3));
}

TEST_F(WritersTest, ConsoleLinesGoToStandardOutput) {
  ::testing::internal::CaptureStdout();
  printConsole("no delete file %s", "a.log");
  // The writer adds the CR LF itself; the format has none.
  EXPECT_EQ("no delete file a.log\r\n", ::testing::internal::GetCapturedStdout());
}

TEST_F(WritersTest, WithoutAnAllUsersFolderTheSetUpReportsToTheRecordAndTheFallbackLog) {
  SetEnableLog(0);  // level 1: the record's line reaches the debugger output
  detail::SetupInputs inputs = HostInputs();
  inputs.allUsersFolder.reset();
  FileLogger logger;
  SetUp(logger, kHwInventoryPluginLogSettings, inputs);
  // Skips the 19 characters of the stamp and the blank after it.
  EXPECT_EQ("dwUiResult=0", DebugOutput().substr(20, 12));
  EXPECT_NE(std::string::npos, DebugOutput().find("\r\nerror dont read slog config\r\n"));
  // The wording differs by one letter, "slog" in the record's line and "log" here, so the two
  // checks cannot be met by the same message.
  EXPECT_EQ("error dont read log config\r\n", machine_.ReadFile("drive_c/Windows/log_test.log"));
  EXPECT_EQ(INVALID_HANDLE_VALUE, logger.logFile);
}

}  // namespace
}  // namespace kvlog::testing
