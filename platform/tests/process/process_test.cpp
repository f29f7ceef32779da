/*
 * Exercises the Win32 process calls of a platform layer that runs on a POSIX host, from splitting
 * a command line to starting, watching and ending a child. The fixture tests work on a temporary
 * machine folder and mostly start ProcessProbe.exe in it; with "record" the probe leaves
 * child.json there and is expected to exit with 42. A test therefore starts the child, waits for
 * its exit, and only then parses the report. Handles returned by a start belong to the test, which
 * closes them at its end.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "plat/module_file.h"
#include "temp_machine.h"
#include "win32.h"

namespace {

namespace fs = std::filesystem;

// Milliseconds, so 30 seconds: a child that never ends fails the wait with WAIT_TIMEOUT instead of
// blocking the test run.
constexpr DWORD kWaitLimit = 30000;

// Splits a line with the call under test and copies the words into strings that own their text, so
// the returned vector stays valid after the call's block is freed. A null result counts as a
// failure and gives an empty list.
std::vector<std::wstring> Split(const wchar_t* line) {
  int count = -1;
  LPWSTR* words = CommandLineToArgvW(line, &count);
  EXPECT_NE(words, nullptr);
  if (words == nullptr)
    return {};
  std::vector<std::wstring> result(words, words + count);
  // The array is closed by a null pointer after the last word, as argv is. It has to be read
  // before LocalFree gives the block back.
  EXPECT_EQ(words[count], nullptr);
  // One call releases the pointers and the texts together; LocalFree reports success by returning
  // null.
  EXPECT_EQ(LocalFree(words), nullptr);
  return result;
}

// Each row pairs a line with the words it must give. For p a\\\"b the three backslashes stand
// before a quote: the first two make one backslash, the third makes the quote plain, and the word
// is a\"b. In "a""b c" the doubled quote inside quotes gives one quote and the quoting goes on, so
// the blank stays in the word.
TEST(CommandLineToArgvW, SplitsByWindowsRules) {
  struct Case {
    const wchar_t* line;
    std::vector<std::wstring> words;
  };
  const Case cases[] = {
      {LR"(prog a b)", {L"prog", L"a", L"b"}},
      {LR"("C:\Program Files\x.exe" arg)", {LR"(C:\Program Files\x.exe)", L"arg"}},
      // The program word: quotes toggle, backslashes are always plain.
      {LR"(C:\a"b c"\x.exe  a)", {LR"(C:\ab c\x.exe)", L"a"}},
      {LR"("C:\dir\" x)", {LR"(C:\dir\)", L"x"}},
      {LR"( p)", {L"", L"p"}},
      // Later words: backslashes count only before a quote.
      {LR"(p "a b" c)", {L"p", L"a b", L"c"}},
      {LR"(p a\\b \\server\share)", {L"p", LR"(a\\b)", LR"(\\server\share)"}},
      {LR"(p a\"b)", {L"p", LR"(a"b)"}},
      {LR"(p a\\\"b)", {L"p", LR"(a\"b)"}},
      {LR"(p "a\\" b)", {L"p", LR"(a\)", L"b"}},
      {LR"(p "" x)", {L"p", L"", L"x"}},
      {LR"(p "a""b c")", {L"p", LR"(a"b c)"}},
      {LR"(p a"b c"d)", {L"p", L"ab cd"}},
      {L"p \t a\tb  ", {L"p", L"a", L"b"}},
  };
  // The line goes into the failure message because the loop alone would not tell which row failed.
  for (const Case& c : cases)
    EXPECT_EQ(Split(c.line), c.words) << plat::ToUtf8(c.line);
}

// An empty line is not an empty list: it gives one word, the full path of the running program,
// which GetModuleFileNameW must confirm. A null line or a null count gives null.
TEST(CommandLineToArgvW, AnEmptyLineIsTheProgramAlone) {
  wchar_t program[MAX_PATH * 4];
  ASSERT_GT(GetModuleFileNameW(nullptr, program, MAX_PATH * 4), 0u);
  EXPECT_EQ(Split(L""), std::vector<std::wstring>{program});
  EXPECT_EQ(LocalFree(nullptr), nullptr);
  int count = 0;
  EXPECT_EQ(CommandLineToArgvW(L"x", nullptr), nullptr);
  EXPECT_EQ(CommandLineToArgvW(nullptr, &count), nullptr);
}

// The test framework builds a new fixture object for each test, so each one has its own machine
// folder and cannot find a child.json left by an earlier test.
class ProcessTest : public ::testing::Test {
 protected:
  // Starts ProcessProbe.exe with the given command line (bare program name: found in the test
  // program's folder) and returns its handles.
  PROCESS_INFORMATION Start(std::wstring commandLine, const wchar_t* directory = nullptr) {
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    // Zeroed, so that after a failed start hProcess is null and the caller's ASSERT_NE stops the
    // test.
    PROCESS_INFORMATION started{};
    // CreateProcessW wants a writable command line, hence the parameter taken by value. The check
    // is an EXPECT because a fatal assertion can only stand in a function that returns void.
    EXPECT_TRUE(CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               directory, &startup, &started))
        << GetLastError();
    return started;
  }

  // Waits for the end and reads the exit code. After a timeout the process is still running and
  // the code is STILL_ACTIVE, so the caller's comparison fails as well. It needs only a process
  // handle and so also serves handles from OpenProcess and ShellExecuteExW.
  static DWORD WaitForExit(HANDLE process) {
    EXPECT_EQ(WaitForSingleObject(process, kWaitLimit), WAIT_OBJECT_0);
    DWORD exitCode = 0;
    EXPECT_TRUE(GetExitCodeProcess(process, &exitCode));
    return exitCode;
  }

  // Call it only after WaitForExit: before that the file may be absent or half written, and parse
  // throws on text that is not whole JSON.
  nlohmann::json ChildReport() const {
    return nlohmann::json::parse(machine_.ReadFile("child.json"));
  }

  // The thread and the process have separate handles, and both need closing. Closing them does not
  // end the child.
  static void Close(const PROCESS_INFORMATION& started) {
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
  }

  plat::testing::TempMachine machine_;
};

// Sends awkward words through the whole path and compares what arrives. For example "ends\\"
// closes after an escaped backslash and arrives as ends\, the pair of quotes arrives as an empty
// word, and the tab character separates two words just as a blank does. The program word has no
// extension, yet the child must run as ProcessProbe.exe.
TEST_F(ProcessTest, TheChildGetsTheWordsOfItsCommandLineAndTheMachine) {
  PROCESS_INFORMATION started = Start(
      LR"(ProcessProbe record "two words" a\\b "say \"hi\"" "ends\\" "blank ends\\" "" tab	x "grüße")",
      L"C:\\ProgramData");
  ASSERT_NE(started.hProcess, nullptr);
  EXPECT_EQ(GetProcessId(started.hProcess), started.dwProcessId);
  EXPECT_EQ(WaitForExit(started.hProcess), 42u);
  // A limit of 0 only polls: the thread handle must already be signalled once the process has
  // ended.
  EXPECT_EQ(WaitForSingleObject(started.hThread, 0), WAIT_OBJECT_0);

  nlohmann::json report = ChildReport();
  const std::vector<std::string> words = {"record",   "two words",      R"(a\\b)", R"(say "hi")",
                                          R"(ends\)", R"(blank ends\)", "",        "tab",
                                          "x",        "grüße"};
  EXPECT_EQ(report["argv"].get<std::vector<std::string>>(), words);
  EXPECT_EQ(report["machine"], machine_.root());
  // canonical resolves symbolic links on the way to the temporary folder; without it two spellings
  // of one folder could compare as different.
  EXPECT_EQ(fs::path(report["cwd"].get<std::string>()),
            fs::canonical(machine_.Path("drive_c/ProgramData")));
  // The child's own command line, as Windows would show it, splits back into the same words.
  auto commandLine = report["commandLine"].get<std::vector<std::string>>();
  // Fatal, because the lines below read element 0 and step to begin() + 1.
  ASSERT_FALSE(commandLine.empty());
  EXPECT_TRUE(commandLine[0].ends_with("\\ProcessProbe.exe")) << commandLine[0];
  EXPECT_EQ(std::vector<std::string>(commandLine.begin() + 1, commandLine.end()), words);
  Close(started);
}

// The block replaces the child's environment and does not mention the machine, so the report shows
// whether the layer adds that by itself. Start passes no block, which is why the call is written
// out here.
TEST_F(ProcessTest, AnExplicitEnvironmentBlockStillCarriesTheMachine) {
  std::wstring commandLine = L"ProcessProbe.exe record";
  // Each entry ends with a NUL and an empty entry closes the block. The second entry has a name
  // that begins with an equals sign, the form Windows uses for a drive's current folder, and must
  // not upset the reading of the block.
  const wchar_t block[] = L"KOVO_PROBE_VALUE=from the block\0=C:=C:\\\0\0";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION started{};
  ASSERT_TRUE(
      CreateProcessAsUserW(nullptr, nullptr, commandLine.data(), nullptr, nullptr, FALSE,
                           CREATE_UNICODE_ENVIRONMENT | NORMAL_PRIORITY_CLASS | CREATE_NEW_CONSOLE,
                           const_cast<wchar_t*>(block), nullptr, &startup, &started))
      << GetLastError();
  EXPECT_EQ(WaitForExit(started.hProcess), 42u);
  nlohmann::json report = ChildReport();
  EXPECT_EQ(report["probeValue"], "from the block");
  EXPECT_EQ(report["machine"], machine_.root());
  Close(started);
}

// A normal exit passes its code through, while death by a signal gives 0xC0000000 with the signal
// number in the low bits: SIGTERM is 15, so 0xC000000F.
TEST_F(ProcessTest, ExitCodesOfExitsAndSignals) {
  // An unquoted program path with blanks is found by trying the words one by one.
  fs::create_directories(machine_.Path("drive_c/Program Files/Probe Dir"));
  // Needed by the last row. Its line is cut at each blank in turn: C:\Program, then C:\Program
  // Files\Probe, then C:\Program Files\Probe Dir\ProcessProbe.exe, which exists; "exit 5" is left
  // as the arguments.
  fs::copy_file(plat::testing::TestProgramFolder() + "/ProcessProbe.exe",
                machine_.Path("drive_c/Program Files/Probe Dir/ProcessProbe.exe"));
  struct Case {
    const wchar_t* commandLine;
    DWORD exitCode;
  };
  const Case cases[] = {
      {L"ProcessProbe.exe exit 0", 0},
      {L"ProcessProbe.exe exit 7", 7},
      {L"ProcessProbe.exe signal", 0xC0000000u | SIGTERM},
      {LR"(C:\Program Files\Probe Dir\ProcessProbe.exe exit 5)", 5},
  };
  for (const Case& c : cases) {
    PROCESS_INFORMATION started = Start(c.commandLine);
    ASSERT_NE(started.hProcess, nullptr);
    EXPECT_EQ(WaitForExit(started.hProcess), c.exitCode) << plat::ToUtf8(c.commandLine);
    Close(started);
  }
}

TEST_F(ProcessTest, StartFailuresGiveTheWindowsErrors) {
  machine_.WriteFile("drive_c/ProgramData/notes.txt", "not a program");
  machine_.WriteFile("drive_c/ProgramData/script.exe", "no program either");
  // With the execute permission set, it is the content of script.exe that has to make the start
  // fail, not its mode.
  chmod(machine_.Path("drive_c/ProgramData/script.exe").c_str(), 0755);
  struct Case {
    const wchar_t* applicationName;
    const wchar_t* commandLine;
    DWORD error;
  };
  const Case cases[] = {
      {nullptr, L"NoSuchProgram.exe a b", ERROR_FILE_NOT_FOUND},
      {L"C:\\ProgramData\\missing.exe", nullptr, ERROR_FILE_NOT_FOUND},
      {L"C:\\ProgramData\\notes.txt", nullptr, ERROR_BAD_EXE_FORMAT},
      {nullptr, L"C:\\ProgramData\\script.exe", ERROR_BAD_EXE_FORMAT},
      {nullptr, nullptr, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    std::wstring commandLine = c.commandLine != nullptr ? c.commandLine : L"";
    PROCESS_INFORMATION started{};
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    // Clears the code of the row before, which could otherwise pass for this row's result.
    SetLastError(0);
    EXPECT_FALSE(CreateProcessW(c.applicationName, c.commandLine ? commandLine.data() : nullptr,
                                nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started));
    EXPECT_EQ(GetLastError(), c.error)
        << plat::ToUtf8(c.applicationName ? c.applicationName : c.commandLine);
  }
}

// Follows one living child through polling, the process list, its image path and a second handle,
// then ends it. The order matters: the checks for a running process come before TerminateProcess,
// those for an ended one after it.
TEST_F(ProcessTest, ARunningChildIsListedOpenedAndTerminated) {
  PROCESS_INFORMATION started = Start(L"ProcessProbe.exe hang");
  ASSERT_NE(started.hProcess, nullptr);
  DWORD exitCode = 0;
  EXPECT_TRUE(GetExitCodeProcess(started.hProcess, &exitCode));
  EXPECT_EQ(exitCode, static_cast<DWORD>(STILL_ACTIVE));
  // The poll is what proves that the child runs, since STILL_ACTIVE is an ordinary number that a
  // process could also exit with.
  EXPECT_EQ(WaitForSingleObject(started.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT));

  // A snapshot shows the processes of the moment it is taken, so the child has to be started
  // first.
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  ASSERT_NE(snapshot, INVALID_HANDLE_VALUE);
  PROCESSENTRY32W entry{};
  // The caller states the size of the entry in dwSize; one byte too few must be refused before
  // anything is filled in.
  entry.dwSize = sizeof(entry) - 1;
  EXPECT_FALSE(Process32FirstW(snapshot, &entry));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_LENGTH));
  entry.dwSize = sizeof(entry);
  bool listed = false;
  // The loop has no early exit on a match: it must run to the end so that the last error checked
  // below comes from the call that found no more entries.
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID != started.dwProcessId)
      continue;
    listed = true;
    EXPECT_STREQ(entry.szExeFile, L"ProcessProbe.exe");
    EXPECT_EQ(entry.th32ParentProcessID, GetCurrentProcessId());
    EXPECT_GE(entry.cntThreads, 1u);
  }
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
  EXPECT_TRUE(listed);
  EXPECT_TRUE(CloseHandle(snapshot));

  wchar_t image[MAX_PATH];
  // In: the room in characters. Out: the length without the NUL, which is why the string below is
  // built from image and size.
  DWORD size = MAX_PATH;
  ASSERT_TRUE(QueryFullProcessImageNameW(started.hProcess, 0, image, &size));
  EXPECT_TRUE(std::wstring(image, size).ends_with(L"\\ProcessProbe.exe"));
  DWORD tooSmall = 3;
  EXPECT_FALSE(QueryFullProcessImageNameW(started.hProcess, 0, image, &tooSmall));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

  HANDLE opened = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, started.dwProcessId);
  ASSERT_NE(opened, nullptr);
  ASSERT_TRUE(TerminateProcess(started.hProcess, 9));
  // Both handles must see the end and the same code, whichever is asked first.
  EXPECT_EQ(WaitForExit(opened), 9u);
  EXPECT_EQ(WaitForExit(started.hProcess), 9u);
  EXPECT_FALSE(TerminateProcess(started.hProcess, 1));
  // Once the end has been seen, the id no longer opens anything, even though two handles to the
  // process are still held.
  EXPECT_EQ(OpenProcess(SYNCHRONIZE, FALSE, started.dwProcessId), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  CloseHandle(opened);
  Close(started);
}

// The parent of the test program cannot be waited for with waitpid, which works only on children,
// so such a handle needs another way to tell whether the process lives. The parent has to outlive
// this test.
TEST_F(ProcessTest, OpenProcessWatchesProcessesThatAreNotOurChildren) {
  HANDLE parent = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(getppid()));
  ASSERT_NE(parent, nullptr);
  EXPECT_EQ(WaitForSingleObject(parent, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  DWORD exitCode = 0;
  EXPECT_TRUE(GetExitCodeProcess(parent, &exitCode));
  EXPECT_EQ(exitCode, static_cast<DWORD>(STILL_ACTIVE));
  CloseHandle(parent);

  // Far above the highest process id that Linux gives out, so no process can have it.
  EXPECT_EQ(OpenProcess(SYNCHRONIZE, FALSE, 0x7FFFFFF0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(GetProcessId(GetCurrentProcess()), static_cast<DWORD>(getpid()));
  EXPECT_TRUE(GetExitCodeProcess(GetCurrentProcess(), &exitCode));
  EXPECT_EQ(exitCode, static_cast<DWORD>(STILL_ACTIVE));
}

TEST_F(ProcessTest, ShellExecuteStartsProgramsOnly) {
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  // Without this flag the call returns no process handle and there would be nothing to wait on.
  info.fMask = SEE_MASK_NOCLOSEPROCESS;
  info.lpFile = L"ProcessProbe.exe";
  info.lpParameters = L"record \"x y\" z";
  info.lpDirectory = L"C:\\ProgramData";
  info.nShow = SW_HIDE;
  ASSERT_TRUE(ShellExecuteExW(&info)) << GetLastError();
  // By the convention of this call a value above 32 means success; the SE_ERR_ codes lie at or
  // below it.
  EXPECT_GT(reinterpret_cast<INT_PTR>(info.hInstApp), 32);
  ASSERT_NE(info.hProcess, nullptr);
  EXPECT_EQ(WaitForExit(info.hProcess), 42u);
  CloseHandle(info.hProcess);
  EXPECT_EQ(ChildReport()["argv"].get<std::vector<std::string>>(),
            (std::vector<std::string>{"record", "x y", "z"}));

  machine_.WriteFile("drive_c/ProgramData/readme.txt", "a document");
  struct Case {
    const wchar_t* file;
    INT_PTR shellError;
    DWORD error;
  };
  const Case failures[] = {
      {L"C:\\ProgramData\\readme.txt", SE_ERR_NOASSOC, ERROR_NO_ASSOCIATION},
      {L"C:\\ProgramData", SE_ERR_NOASSOC, ERROR_NO_ASSOCIATION},
      {L"NoSuchProgram.exe", SE_ERR_FNF, ERROR_FILE_NOT_FOUND},
  };
  for (const Case& c : failures) {
    info.lpFile = c.file;
    EXPECT_FALSE(ShellExecuteExW(&info));
    EXPECT_EQ(GetLastError(), c.error) << plat::ToUtf8(c.file);
    EXPECT_EQ(reinterpret_cast<INT_PTR>(info.hInstApp), c.shellError) << plat::ToUtf8(c.file);
    // Before the first failing row this field still held the handle closed above, so null shows
    // that a failed call resets it.
    EXPECT_EQ(info.hProcess, nullptr);
  }
  EXPECT_GT(reinterpret_cast<INT_PTR>(
                ShellExecuteW(nullptr, L"open", L"ProcessProbe.exe", L"exit 0", nullptr, SW_SHOW)),
            32);
  EXPECT_EQ(reinterpret_cast<INT_PTR>(ShellExecuteW(
                nullptr, L"open", L"C:\\ProgramData\\readme.txt", nullptr, nullptr, SW_SHOW)),
            SE_ERR_NOASSOC);
}

// A program checked through an open handle and started from it: the start is the opened file,
// and a file renamed over it in between is never started.
TEST_F(ProcessTest, AProgramStartedFromAnOpenFileIsTheOpenedFile) {
  const fs::path probe = fs::path(plat::testing::TestProgramFolder()) / "ProcessProbe.exe";
  fs::create_directories(machine_.Path("drive_c/Tools"));
  fs::copy_file(probe, machine_.Path("drive_c/Tools/Checked.exe"));
  auto open = [](const wchar_t* path) {
    return CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  HANDLE file = open(L"C:\\Tools\\Checked.exe");
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  std::wstring line = L"\"C:\\Tools\\Checked.exe\" record one";
  PROCESS_INFORMATION started{};
  ASSERT_TRUE(plat::CreateProcessFromOpenFile(file, line.data(), CREATE_NO_WINDOW, nullptr, nullptr,
                                              &started))
      << GetLastError();
  EXPECT_EQ(WaitForExit(started.hProcess), 42u);
  Close(started);
  EXPECT_EQ(ChildReport()["argv"], nlohmann::json::array({"record", "one"}));
  // Removed so that its absence at the end proves that the second attempt started nothing.
  fs::remove(machine_.Path("child.json"));

  // A shell script takes the checked program's name while the handle is held.
  machine_.WriteFile("drive_c/Tools/Impostor.exe",
                     "#!/bin/sh\ntouch \"$KOVO_MACHINE/impostor-ran\"\n");
  // Executable for its owner, so a missing permission cannot be what keeps the script from
  // running.
  fs::permissions(machine_.Path("drive_c/Tools/Impostor.exe"), fs::perms::owner_all);
  // The rename gives the name to the script, while the open handle still refers to the first file,
  // which now has no name. The start must then fail rather than follow the path.
  fs::rename(machine_.Path("drive_c/Tools/Impostor.exe"),
             machine_.Path("drive_c/Tools/Checked.exe"));
  EXPECT_FALSE(plat::CreateProcessFromOpenFile(file, line.data(), 0, nullptr, nullptr, &started));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  CloseHandle(file);
  EXPECT_FALSE(fs::exists(machine_.Path("impostor-ran")));
  EXPECT_FALSE(fs::exists(machine_.Path("child.json")));
  EXPECT_FALSE(plat::CreateProcessFromOpenFile(INVALID_HANDLE_VALUE, nullptr, 0, nullptr, nullptr,
                                               &started));
}

// Each call makes one line: a newline is added where the text has none and not doubled where it
// has one, and a null text writes nothing.
TEST_F(ProcessTest, DebuggerOutputLandsInTheMachineLog) {
  OutputDebugStringW(L"first line");
  OutputDebugStringW(L"grüße\n");
  OutputDebugStringA("narrow");
  OutputDebugStringW(nullptr);
  EXPECT_EQ(machine_.ReadFile("debug.log"), "first line\ngrüße\nnarrow\n");
  EXPECT_FALSE(IsDebuggerPresent());
}

}  // namespace
