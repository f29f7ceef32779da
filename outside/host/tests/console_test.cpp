// zhfhost's console switches, driving SamplePlugin.dll: stubs, repeats, waits, host events, the
// uninstaller's export, and the request words.
#include <gtest/gtest.h>

#include <algorithm>

#include "frame/zhf_identities.h"
#include "plat/text.h"
#include "temp_machine.h"
#include "zhfhost/host.h"

namespace {

// The display tests pass this GUID as an argument, but their expected output lines spell it out
// again as text, so a change here needs the same change there.
const wchar_t* const kDisplayState = L"{6FE69556-704A-47A0-8F24-C28D936FDA47}";

// The path comes from the build as narrow UTF-8 text and is widened because the command line takes
// wide words.
std::wstring SamplePath() {
  return plat::FromUtf8(SAMPLE_PLUGIN_PATH);
}

// One run of the command line: its exit status and the lines of each stream. The helpers search
// only `out`, so checks on standard error read `err` directly.
struct ConsoleRun {
  int status = 0;
  std::vector<std::wstring> out;
  std::vector<std::wstring> err;

  // Counts whole lines that are equal to `line`, whereas Has and Where accept a part of a line. An
  // expected line must therefore be given complete, with its final period or comma.
  size_t Count(const std::wstring& line) const { return std::count(out.begin(), out.end(), line); }
  bool Has(const std::wstring& part) const {
    return std::any_of(out.begin(), out.end(), [&](const std::wstring& line) {
      return line.find(part) != std::wstring::npos;
    });
  }
  // The index of the first output line holding `part`, or out.size().
  size_t Where(const std::wstring& part) const {
    // A part that was not printed gives out.size(), which is below no index that this can return,
    // so an EXPECT_LT with a missing left part fails.
    return std::find_if(
               out.begin(), out.end(),
               [&](const std::wstring& line) { return line.find(part) != std::wstring::npos; }) -
           out.begin();
  }
};

// Runs the console program's entry point inside the test process. The two callbacks append to
// `run` by reference, one for each stream, so a test can tell which stream a line went to.
ConsoleRun Console(std::vector<std::wstring> arguments) {
  ConsoleRun run;
  run.status = zhfhost::RunCommandLine(
      arguments, [&](const std::wstring& line) { run.out.push_back(line); },
      [&](const std::wstring& line) { run.err.push_back(line); });
  return run;
}

// googletest builds a new fixture for each test, so files that one test writes to its machine do
// not reach the next. The machine lives until the test body ends and so covers each Console call
// made there.
class ConsoleTest : public ::testing::Test {
 protected:
  plat::testing::TempMachine machine{nlohmann::json{{"host", {{"modelName", "M"}}}}};
  const std::wstring sample = SamplePath();
};

}  // namespace

TEST_F(ConsoleTest, HelpGoesToStandardOutputAndMistakesToStandardError) {
  const ConsoleRun help = Console({L"--help"});
  EXPECT_EQ(help.status, 0);
  ASSERT_FALSE(help.out.empty());
  EXPECT_NE(help.out.front().find(L"usage: zhfhost"), std::wstring::npos);
  EXPECT_TRUE(help.err.empty());

  // Each row breaks one rule: no arguments, an unknown switch, an unknown type letter or session,
  // a repeat of 0, a repeat that is not followed by --send, a wait with no time or a negative one,
  // a stub whose GUID or result is no such thing, data that is not hexadecimal, or a word where a
  // number belongs.
  const std::vector<std::vector<std::wstring>> mistakes = {
      {},
      {L"--bogus"},
      {L"--load", sample, L"--send", L"Cmd=q:1"},
      {L"--load", sample + L"@nowhere"},
      {L"--load", sample, L"--repeat", L"0", L"--send", L"Cmd=s:Echo"},
      {L"--load", sample, L"--repeat", L"2", L"--init"},
      {L"--load", sample, L"--repeat", L"2"},
      {L"--load", sample, L"--wait-for", L"x"},
      {L"--load", sample, L"--wait-for", L"x", L"-1"},
      {L"--stub", L"not-a-guid", L"0", L"A=i:1"},
      {L"--stub", L"{A19E6083-88C6-4AF0-A499-F4D776ECAA87}", L"zero", L"A=i:1"},
      {L"--power-setting", kDisplayState, L"0g"},
      {L"--session-change", L"lock", L"desk"},
      {L"--service-message", L"4098", L"x", L""},
  };
  for (const auto& arguments : mistakes) {
    const ConsoleRun run = Console(arguments);
    // The last word identifies the failing row. The empty row has no last word, and back() on an
    // empty vector is undefined, hence the test before it.
    EXPECT_EQ(run.status, 2) << (arguments.empty() ? "" : plat::ToUtf8(arguments.back()));
    // Several rows start with a valid --load, which would print a line if it ran. Empty output
    // shows that the whole command line is checked before its first step is carried out.
    EXPECT_TRUE(run.out.empty());
    EXPECT_FALSE(run.err.empty());
  }
}

// A plug-in file that cannot be loaded is named with its cause, on standard error, exit 1.
TEST_F(ConsoleTest, LoadFailuresNameTheFileAndTheCause) {
  // Writing this file also creates the folder that the C:\Plugins case tries to load as a library.
  machine.WriteFile("drive_c/Plugins/readme.txt", "a folder of plug-ins");
  machine.WriteFile("drive_c/Plugins/notes.dll", "no library, only text");
  struct Case {
    std::wstring file;
    std::wstring cause;
  };
  // The rows run from a missing file to one that loads but is no plug-in. They mix Windows paths
  // on the machine's C: drive with absolute paths of the system running the test; libm is a real
  // library, so it gets as far as the check of its exports and must exist at this path.
  const std::vector<Case> cases = {
      {L"C:\\missing.dll", L"no such file"},
      {plat::FromUtf8(machine.Path("gone.dll")), L"no such file"},
      {L"C:\\Plugins", L"a folder, not a library file"},
      {L"C:\\Plugins\\notes.dll", L"not a library that loads (error 193)"},
      {L"/lib/x86_64-linux-gnu/libm.so.6",
       L"no plug-in: it lacks the exports QueryLibrary and QueryInterfaceVersion"},
  };
  for (const Case& c : cases) {
    const ConsoleRun run = Console({L"--load", c.file + L"@user", L"--init"});
    EXPECT_EQ(run.status, 1) << plat::ToUtf8(c.file);
    ASSERT_EQ(run.err.size(), 1u) << plat::ToUtf8(c.file);
    // The message names the file as it was given but without the @user suffix, which selects the
    // session and is no part of the path.
    EXPECT_EQ(run.err.front(), L"zhfhost: " + c.file + L": " + c.cause);
    // The cause is also printed on standard output, in the line that reports the failed step.
    EXPECT_TRUE(run.Has(L" failed: " + c.cause)) << plat::ToUtf8(c.file);
    EXPECT_FALSE(run.Has(L"initialize")) << "nothing runs after a failed load";
  }
}

TEST_F(ConsoleTest, RepeatSendsTheNextRequestThatManyTimes) {
  const ConsoleRun run = Console({L"--load", sample, L"--repeat", L"1000", L"--send", L"Cmd=s:Echo",
                                  L"--send", L"Cmd=s:Echo"});
  EXPECT_EQ(run.status, 0);
  // The repeat covers only the send right after it: 1000 from the first and 1 from the second make
  // 1001. A repeat that stayed in force would give 2000.
  EXPECT_EQ(run.Count(L"result=0x00000000 reply=03436d6410080000004500630068006f00"), 1001u);
}

TEST_F(ConsoleTest, WaitForEndsOnALineOfAPluginThreadOrFailsWithStatusThree) {
  // The plug-in logs this text from a thread of its own, so the line may come after the reply to
  // the send. The 60000 ms are only a ceiling, as the wait ends once the line is printed.
  const ConsoleRun found =
      Console({L"--load", sample, L"--send", L"Cmd=s:LogLater Text=s:\"from the worker\"",
               L"--wait-for", L"from the worker", L"60000", L"--send", L"Cmd=s:Echo"});
  EXPECT_EQ(found.status, 0);
  EXPECT_TRUE(found.Has(L"log 4 [Sample] from the worker"));

  // Each wait looks past the line that ended the one before it.
  const ConsoleRun twice =
      Console({L"--load", sample, L"--send", L"Cmd=s:LogLater Text=s:once", L"--wait-for", L"once",
               L"60000", L"--wait-for", L"once", L"20"});
  // The first wait used up the only matching line, so the second one runs into its 20 ms limit and
  // the run ends with 3, apart from 2 for bad arguments and 1 for a failed load.
  EXPECT_EQ(twice.status, 3);
  ASSERT_FALSE(twice.err.empty());
  EXPECT_EQ(twice.err.front(), L"zhfhost: --wait-for \"once\": not printed within 20 ms");
}

TEST_F(ConsoleTest, LinesLoggedWithANullContextReachTheHost) {
  const ConsoleRun run =
      Console({L"--load", sample + L"@user", L"--send", L"Cmd=s:LogLater Text=s:bare Bare=b:1",
               L"--wait-for", L"log 6 bare", L"60000"});
  // The status is the whole check: had the line not arrived, the wait would have ended the run
  // with 3. The awaited text has no [Sample] tag, unlike the lines logged with a context.
  EXPECT_EQ(run.status, 0);
}

// Requests to an identity that is not loaded: direct ones and the relay's wrappers alike.
TEST_F(ConsoleTest, StubsAnswerForPluginsThatAreNotLoaded) {
  // This is the sample plug-in's own identity in the user session. The first run loads only the
  // service instance, so the forwarded request finds no plug-in there and falls to the stub.
  const std::wstring stubbed = L"{5A3F1C2E-7B4D-4E8A-9C61-2D8E0F4B7A13}@user";
  const ConsoleRun run =
      Console({L"--stub", stubbed, L"0xA0802001", L"Answer=s:\"from the stub\" N=i:7", L"--load",
               sample, L"--send", L"Cmd=s:Forward Request.Cmd=s:Echo Request.Text=s:Hi"});
  // The stub answers with a failure code, yet the run succeeds: the exit status tells whether the
  // steps were carried out, not what a request returned.
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(
      run.Has(L"stub {5A3F1C2E-7B4D-4E8A-9C61-2D8E0F4B7A13}@4 <- SamplePlugin@service "
              L"cmd=Echo"));
  EXPECT_TRUE(run.Has(L"result=0xA0802001 reply="));
  EXPECT_TRUE(run.Has(L"from the stub"));

  // A loaded plug-in wins over a stub of its identity.
  const ConsoleRun loaded =
      Console({L"--stub", stubbed, L"-1", L"N=i:1", L"--load", sample + L"@user", L"--load", sample,
               L"--send", L"Cmd=s:Forward Request.Cmd=s:Echo Request.Text=s:Hi"});
  EXPECT_FALSE(loaded.Has(L"stub {"));
  // The sender is the service instance, which was loaded last, and the user instance answers in
  // place of the stub.
  EXPECT_TRUE(loaded.Has(L"deliver SamplePlugin@service -> SamplePlugin@user"));
}

TEST_F(ConsoleTest, PowerSettingsGoOnlyToPluginsThatRegisteredForThem) {
  // The send goes to the instance loaded last, @user, so that is the only one that registers for
  // the setting. The second --power-setting names a setting that nobody asked for.
  const ConsoleRun run = Console(
      {L"--load", sample + L"@service", L"--load", sample + L"@user", L"--send",
       std::wstring(L"Cmd=s:WatchSetting Setting=s:") + kDisplayState, L"--power-setting",
       kDisplayState, L"01", L"--power-setting", L"{00000000-0000-0000-0000-000000000001}", L"00"});
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(run.Has(L"powerregister SamplePlugin@user setting={6FE69556"));
  EXPECT_TRUE(run.Has(L"reply=0a52656769737465726564010100000001"));
  // The data word 01 is one byte of value 1, hence "length 1 first 1". A count of 1 with two
  // instances loaded shows that the other one was left out.
  EXPECT_EQ(run.Count(L"log 4 [Sample] OnPowerSettingChange : 0x8013 "
                      L"{6FE69556-704A-47A0-8F24-C28D936FDA47} length 1 first 1."),
            1u);
  EXPECT_TRUE(run.Has(L"powersetting SamplePlugin@user"));
  EXPECT_FALSE(run.Has(L"powersetting SamplePlugin@service"));
  // A setting without a registered plug-in is reported in the output but is no error, as the
  // status above is still 0.
  EXPECT_TRUE(run.Has(L"{00000000-0000-0000-0000-000000000001}: no plug-in registered"));
}

TEST_F(ConsoleTest, HostEventsReachTheirInterfaces) {
  const ConsoleRun run = Console({L"--load", sample + L"@service", L"--load", sample + L"@user",
                                  L"--session-change", L"lock", L"user", L"--session-change", L"8",
                                  L"3", L"--service-message", L"4098", L"2", L"NewVersion=s:1.0"});
  EXPECT_EQ(run.status, 0);
  // The event "lock" arrives as number 7 and reaches one instance, while event 8 for session 3
  // reaches both, hence the counts 1 and 2.
  EXPECT_EQ(run.Count(L"log 4 [Sample] OnSessionChange : 7."), 1u);
  EXPECT_EQ(run.Count(L"log 4 [Sample] OnSessionChange : 8."), 2u);
  EXPECT_LT(run.Where(L"sessionchange SamplePlugin@user event=7 session=1"),
            run.Where(L"sessionchange SamplePlugin@service event=8 session=3"));
}

TEST_F(ConsoleTest, TheOtherEventInterfacesGetTheirArguments) {
  const ConsoleRun run =
      Console({L"--load", sample, L"--device-change", L"0x8000", L"--windows-message", L"0x219",
               L"7", L"0", L"--glim-message", L"Sync", L"Zone=1 Color=\"255 0 0\"",
               L"--qls-message", L"3", L"hello there", L"--collect-diagnostics", L"C:\\Diag"});
  EXPECT_EQ(run.status, 0);
  // A --load without an @ suffix loads the service instance.
  EXPECT_TRUE(run.Has(L"load SamplePlugin@service"));
  EXPECT_TRUE(run.Has(L"glim=1 qls=1 diagnostics=1"));
  EXPECT_EQ(run.Count(L"log 4 [Sample] OnDeviceChange : 0x8000."), 1u);
  EXPECT_EQ(run.Count(L"log 4 [Sample] OnWindowsMessage : 0x219 7."), 1u);
  // The members come out ordered by name, Color before Zone, although the argument gives Zone
  // first.
  EXPECT_EQ(run.Count(L"log 4 [Sample] OnGlimMessage : Sync (Color:255 0 0),(Zone:1),"), 1u);
  EXPECT_EQ(run.Count(L"log 4 [Sample] OnQLSMessage : 3:hello there"), 1u);
  EXPECT_EQ(run.Count(L"log 4 [Sample] CollectDiagnostics : C:\\Diag"), 1u);
  // A word without = is no member, so the command line is refused with 2.
  EXPECT_EQ(Console({L"--load", sample, L"--glim-message", L"Sync", L"Zone"}).status, 2);
}

TEST_F(ConsoleTest, OnUninstallCallsTheExportOncePerFile) {
  const ConsoleRun run =
      Console({L"--load", sample + L"@service", L"--load", sample + L"@user", L"--on-uninstall"});
  EXPECT_EQ(run.status, 0);
  // Both instances come from the same file, and the export belongs to the file, so one call serves
  // both. For the same reason the result line names the plug-in without a session.
  EXPECT_EQ(run.Count(L"uninstall Start OnUninstall"), 1u);
  EXPECT_LT(run.Where(L"uninstall Start OnUninstall"),
            run.Where(L"uninstall Sample state removed"));
  EXPECT_TRUE(run.Has(L"onuninstall SamplePlugin result=1"));
}

TEST(RequestWords, QuotesEscapesAndTextBeyondAscii) {
  KovoValueSet request;
  std::wstring error;
  ASSERT_TRUE(zhfhost::ParseRequestWords(
      L"Path=s:\"C:\\Program Files\\x.dll\" Say=s:\"a \\\"b\\\" c\\\\\" Größe=s:Grüße", &request,
      &error))
      << plat::ToUtf8(error);
  // Inside quotes a backslash escapes only a quote or another backslash. Before other characters,
  // such as the P and the x here, it stays, so paths can be typed as they are.
  EXPECT_EQ(request.GetWString("Path"), L"C:\\Program Files\\x.dll");
  EXPECT_EQ(request.GetWString("Say"), L"a \"b\" c\\");
  // Member names are looked up in UTF-8 while text values are wide, so a name beyond ASCII has to
  // be converted first.
  EXPECT_EQ(request.GetWString(plat::ToUtf8(L"Größe")), L"Grüße");
}

TEST(RequestWords, NumbersOutsideTheirTypeAreRefused) {
  // The integer rows lie one step outside their range: i ends at 2147483647, so 2147483648 is
  // refused and not wrapped. 1e400 is beyond a double, b does not take 2, x needs two digits for
  // each byte, and the last row never closes its quote.
  const wchar_t* const refused[] = {
      L"A=d:1e400",
      L"A=d:-1e400",
      L"A=d:inf",
      L"A=d:nan",
      L"A=i:2147483648",
      L"A=i:-2147483649",
      L"A=u:-1",
      L"A=u:4294967296",
      L"A=I:9223372036854775808",
      L"A=U:18446744073709551616",
      L"A=b:2",
      L"A=x:0",
      L"A=s:\"open",
  };
  for (const wchar_t* words : refused) {
    // A new set and a new error text for each row keep an earlier message from satisfying the
    // check that this row gave one.
    KovoValueSet request;
    std::wstring error;
    EXPECT_FALSE(zhfhost::ParseRequestWords(words, &request, &error)) << plat::ToUtf8(words);
    EXPECT_FALSE(error.empty());
  }
  const std::wstring longKey(256, L'k');
  KovoValueSet request;
  std::wstring error;
  EXPECT_FALSE(zhfhost::ParseRequestWords(longKey + L"=i:1", &request, &error));
  // The counterpart of the refusals: a tiny but normal double, the lowest 32-bit integer and the
  // highest 64-bit one in hexadecimal are all accepted. The set and error text of the refused
  // parse are used again.
  EXPECT_TRUE(zhfhost::ParseRequestWords(L"A=d:1e-300 B=i:-2147483648 C=U:0xFFFFFFFFFFFFFFFF",
                                         &request, &error));
}

// Scripts read replies through these lines: each member once, its value on one line, so that a
// value cannot pass for another member and reads back as it was.
TEST(ReplyMembers, EachMemberOnOneLineThatReadsBack) {
  KovoValueSet reply;
  reply.SetBool("Flag", true);
  reply.SetInt("Int", -3);
  reply.SetUInt("UInt", 4294967295u);
  reply.SetInt64("Int64", INT64_MIN);
  reply.SetUInt64("UInt64", UINT64_MAX);
  reply.SetDouble("Double", 0.1);
  // Without escaping, the part after the newline would look like a member of its own to a script
  // that reads line by line.
  reply.SetWString("Text", L"C:\\Dir\nmember Forged=1\r\tGrüße");
  reply.SetString("Counted", L"x");
  const uint8_t bytes[] = {0x00, 0xff, 0x10};
  reply.SetArray("Bytes", bytes, sizeof bytes);
  KovoValueSet* status = reply.CreateChild("Status");
  status->SetInt("FanMode", 3);
  status->CreateChild("Inner")->SetWString("Name", L"a=b");
  // A child without members has no value to show, so no line for it is expected below.
  reply.CreateChild("Empty");

  // Lines are ordered by name, not by the order of the calls above, and a child's members carry
  // its name and a dot in front. In "Status.Inner.Name=a=b" the first = ends the name and the rest
  // is the value. The backslash in the text is doubled, so it cannot be mistaken for the start of
  // an escape.
  const std::vector<std::wstring> expected = {
      L"member Bytes=00ff10",
      L"member Counted=x",
      L"member Double=0.1",
      L"member Flag=1",
      L"member Int=-3",
      L"member Int64=-9223372036854775808",
      L"member Status.FanMode=3",
      L"member Status.Inner.Name=a=b",
      L"member Text=C:\\\\Dir\\nmember Forged=1\\r\\tGrüße",
      L"member UInt=4294967295",
      L"member UInt64=18446744073709551615",
  };
  EXPECT_EQ(zhfhost::MemberLines(reply), expected);
}

TEST_F(ConsoleTest, ReplyMembersReplaceTheReadableReplyForTheWholeRun) {
  const ConsoleRun readable =
      Console({L"--load", sample, L"--send", L"Cmd=s:Echo Fan.Mode=i:3 Say=s:\"two words\""});
  // The readable form is the default and prints no "member " lines at all, so the two forms never
  // mix in a run.
  EXPECT_EQ(readable.Count(L"  Say:  two words,"), 1u);
  EXPECT_FALSE(readable.Has(L"member "));

  // Given after the request, it still holds for it.
  const ConsoleRun members =
      Console({L"--load", sample, L"--send", L"Cmd=s:Echo Fan.Mode=i:3 Say=s:\"two words\"",
               L"--reply-members"});
  EXPECT_EQ(members.status, 0);
  const size_t result = members.Where(L"result=0x00000000 reply=");
  // Guards the three reads below. If the result line is missing, Where returns out.size() and the
  // test stops here before reading past the end.
  ASSERT_LT(result + 3, members.out.size());
  EXPECT_EQ(members.out[result + 1], L"member Cmd=Echo");
  EXPECT_EQ(members.out[result + 2], L"member Fan.Mode=3");
  EXPECT_EQ(members.out[result + 3], L"member Say=two words");
  EXPECT_FALSE(members.Has(L"Say:"));
}
