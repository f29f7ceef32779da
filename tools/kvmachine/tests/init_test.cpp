#include <filesystem>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "description.h"
#include "failure.h"
#include "layout.h"
#include "machine_scope.h"
#include "run_kvmachine.h"
#include "scratch_folder.h"
#include "win32.h"

namespace kvmachine {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::ReadFile;
using testing::RunKvmachine;
using testing::ScratchFolder;

// Gives each test a scratch folder with a description in one subfolder and the root in another.
// The root is only a path at first: a test that needs the folder to exist beforehand has to create
// it.
class InitTest : public ::testing::Test {
 protected:
  // Writes machine.json into its own folder and returns that folder.
  std::string Describe(const std::string& text) {
    // The file name is fixed, so a second call in the same test replaces the first description.
    scratch_.Write("description/machine.json", text);
    return scratch_.Path("description");
  }
  // Loading comes before laying out, so a description that cannot be loaded throws before the root
  // is touched.
  void Init(const std::string& from, bool force = false) {
    std::ostringstream out;
    InitMachineRoot({root_, force}, LoadMachinePlan(from), out);
  }

  ScratchFolder scratch_;
  // Must stay declared below the scratch folder: members are initialised in order of declaration,
  // and this one is built from that folder's path.
  const std::string root_ = scratch_.Path("root");
};

// Accepts a value of any type and reports that type to the caller. A failure comes back as text,
// such as "<error 2>" for a missing value, so that a failed comparison prints the status.
std::wstring ReadText(HKEY key, const wchar_t* subKey, const wchar_t* name, DWORD* type) {
  wchar_t buffer[256] = {};
  DWORD size = sizeof(buffer);
  LSTATUS status = RegGetValueW(key, subKey, name, RRF_RT_ANY, type, buffer, &size);
  return status == ERROR_SUCCESS ? std::wstring(buffer)
                                 : L"<error " + std::to_wstring(status) + L">";
}

TEST_F(InitTest, LaysOutFoldersHivesAndFilesOfTheDescription) {
  // The numbers sit at the edges: 4294967295 is the largest dword, and 8589934592 is 2 to the
  // power 33, which a 32-bit read would cut to 0. The hex text mixes letter cases on purpose of
  // the check below, and one key has no values.
  const std::string text = R"({
    "host": { "userName": "Ana" },
    "registry": {
      "HKLM\\SOFTWARE\\KOVO": { "Name": "Kovo desk", "Count": { "dword": 4294967295 },
                                "Big": { "qword": 8589934592 }, "Blob": { "binary": "0aFF" } },
      "HKCU\\Software\\Kovo\\Empty": {}
    },
    "files": {
      "C:\\ProgramData\\KOVO\\note.txt": "plain",
      "C:\\ProgramData\\KOVO\\state.ini": { "text": "[A]\r\n", "encoding": "utf-16le" },
      "C:\\Users\\Ana\\AppData\\Roaming\\copied.xml": { "from": "data/copied.xml" }
    }
  })";
  std::string from = Describe(text);
  scratch_.Write("description/data/copied.xml", "<x/>");
  Init(from);

  // A description that extends nothing is stored in the root byte for byte, not written out again
  // from the parsed form.
  EXPECT_EQ(ReadFile(root_ + "/machine.json"), text);
  for (const char* folder :
       {"drive_c/Windows/System32", "drive_c/Windows/SysWOW64", "drive_c/Windows/Temp",
        "drive_c/ProgramData", "drive_c/Program Files", "drive_c/Program Files (x86)",
        "drive_c/Users/Public", "drive_c/Users/Ana/AppData/Roaming",
        "drive_c/Users/Ana/AppData/Local/Temp", "registry", "run", "trust/roots", "trust/crl"})
    EXPECT_TRUE(fs::is_directory(root_ + "/" + folder)) << folder;
  EXPECT_EQ(ReadFile(root_ + "/drive_c/ProgramData/KOVO/note.txt"), "plain");
  // The length is given because the text contains zero bytes, at which a plain literal would end.
  // It is 2 bytes of byte order mark plus 5 characters of 2 bytes each, which makes 12.
  EXPECT_EQ(ReadFile(root_ + "/drive_c/ProgramData/KOVO/state.ini"),
            std::string("\xFF\xFE[\0A\0]\0\r\0\n\0", 12));
  EXPECT_EQ(ReadFile(root_ + "/drive_c/Users/Ana/AppData/Roaming/copied.xml"), "<x/>");

  MachineScope scope(root_);
  DWORD type = 0;
  EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, L"SOFTWARE\\KOVO", L"Name", &type), L"Kovo desk");
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  DWORD count = 0, size = sizeof(count);
  ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\KOVO", L"Count", RRF_RT_REG_DWORD, nullptr,
                         &count, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(count, 0xFFFFFFFFu);
  uint64_t big = 0;
  // The size is both input and output: the call before left 4 in it, too small for a qword, so it
  // is set again before each read.
  size = sizeof(big);
  ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\KOVO", L"Big", RRF_RT_REG_QWORD, nullptr,
                         &big, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(big, 8589934592u);
  unsigned char blob[4] = {};
  size = sizeof(blob);
  ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\KOVO", L"Blob", RRF_RT_REG_BINARY, nullptr,
                         blob, &size),
            ERROR_SUCCESS);
  // Four hex digits make two bytes. The buffer holds four, so the returned size proves that
  // nothing was added.
  EXPECT_EQ(size, 2u);
  EXPECT_EQ(blob[0], 0x0A);
  EXPECT_EQ(blob[1], 0xFF);
  HKEY empty = nullptr;
  // A key without values must still be created, which only opening it can show.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Kovo\\Empty", 0, KEY_READ, &empty),
            ERROR_SUCCESS);
  if (empty != nullptr)
    RegCloseKey(empty);
}

// A variant board names its base and lists only what differs: the root gets the merged whole, and
// the base's files are read from the base's folder.
TEST_F(InitTest, AVariantIsMergedIntoTheDescriptionItExtends) {
  // The variant overrides one member in each of two sections and does not mention the files, so
  // the merge has to work inside the sections and also carry over a section that is missing from
  // the variant.
  scratch_.Write("base/machine.json", R"({
    "host": {"userName": "Ana", "modelName": "Base"},
    "cpu": {"vendor": "GenuineIntel", "cores": 8},
    "files": {"C:\\ProgramData\\KOVO\\copied.txt": {"from": "data/copied.txt"}}
  })");
  scratch_.Write("base/data/copied.txt", "from the base");
  scratch_.Write("variant/machine.json", R"({
    "extends": "../base",
    "host": {"modelName": "Variant"},
    "cpu": {"vendor": "AuthenticAMD"}
  })");
  Init(scratch_.Path("variant"));

  const nlohmann::json merged = nlohmann::json::parse(ReadFile(root_ + "/machine.json"));
  // The stored description is complete in itself: the link to the base would point nowhere useful
  // from inside the root.
  EXPECT_FALSE(merged.contains("extends"));
  // The user name comes from the base and the model name from the variant. Replacing the whole
  // section would have lost the user name, and with it the folder checked below.
  EXPECT_EQ(merged["host"], nlohmann::json({{"userName", "Ana"}, {"modelName", "Variant"}}));
  EXPECT_EQ(merged["cpu"], nlohmann::json({{"vendor", "AuthenticAMD"}, {"cores", 8}}));
  EXPECT_TRUE(fs::is_directory(root_ + "/drive_c/Users/Ana"));
  // The relative source path was written in the base, and the variant's folder has no such file,
  // so this content can only come from the base's folder.
  EXPECT_EQ(ReadFile(root_ + "/drive_c/ProgramData/KOVO/copied.txt"), "from the base");
}

TEST_F(InitTest, TheUserFolderDefaultsToUser) {
  std::ostringstream out;
  InitMachineRoot({root_, false}, EmptyMachinePlan(), out);
  EXPECT_TRUE(fs::is_directory(root_ + "/drive_c/Users/User/AppData/Local/Temp"));
  // Without a loaded description the root still gets a valid one, an empty object, so that it can
  // be recognised as a machine root.
  EXPECT_EQ(ReadFile(root_ + "/machine.json"), "{}\n");
}

TEST_F(InitTest, RefusesAFolderThatIsNotEmptyUnlessItIsAMachineRootAndForced) {
  // Writing this file creates the root folder as a side effect, with content but without a
  // description.
  scratch_.Write("root/keep.txt", "mine");
  std::string from = Describe("{}");
  try {
    Init(from);
    // Reached only if nothing was thrown; the handler below takes a Failure alone, so another
    // exception type would also fail the test.
    FAIL() << "init laid out over a folder that was not empty";
  } catch (const Failure& e) {
    EXPECT_THAT(e.what(), HasSubstr("--force"));
  }
  // Forced, but the folder is no machine root: it is someone's folder and stays as it is.
  EXPECT_THROW(Init(from, true), Failure);
  EXPECT_EQ(ReadFile(root_ + "/keep.txt"), "mine");
  EXPECT_FALSE(fs::exists(root_ + "/machine.json"));
}

TEST_F(InitTest, ForceLaysOutAnExistingMachineRootAfresh) {
  Init(Describe(R"({"files": {"C:\\old.txt": "old"}})"));
  // The second description does not mention the old file. A layout that merely wrote over the
  // first would leave it in place.
  Init(Describe(R"({"files": {"C:\\new.txt": "new"}})"), true);
  EXPECT_FALSE(fs::exists(root_ + "/drive_c/old.txt"));
  EXPECT_EQ(ReadFile(root_ + "/drive_c/new.txt"), "new");
}

TEST_F(InitTest, AFailedStepLeavesTheRootEmpty) {
  // The second file needs a folder where the first one is a file: found only while writing.
  std::string from = Describe(R"({"files": {"C:\\a": "file", "C:\\a\\b": "below a file"}})");
  // Starts with an empty root that already exists. Init may use it, but after the failure the
  // folder itself has to stay, because init did not create it.
  fs::create_directories(root_);
  EXPECT_THROW(Init(from), Failure);
  ASSERT_TRUE(fs::is_directory(root_));
  EXPECT_TRUE(fs::is_empty(root_));

  // The same failure again, now with no folder at the start: cleaning up then includes the root
  // itself.
  fs::remove(root_);
  EXPECT_THROW(Init(from), Failure);
  EXPECT_FALSE(fs::exists(root_)) << "init removes the root it created";
}

// One refused description: a name for the test, the text of the description, and a piece of the
// message that must appear.
struct MalformedCase {
  const char* name;
  const char* description;
  const char* message;
};

// GoogleTest finds this function by the type of its argument and uses it to print the parameter;
// otherwise it would show the raw bytes of the three pointers.
void PrintTo(const MalformedCase& malformed, std::ostream* out) {
  *out << malformed.name;
}

class MalformedDescriptionTest : public InitTest,
                                 public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(MalformedDescriptionTest, IsRefusedWithAClearMessageAndWritesNothing) {
  std::string from = Describe(GetParam().description);
  // Goes through the program rather than the fixture's Init, so that the exit status and the
  // printed message are checked too.
  testing::ProgramRun run = RunKvmachine({"init", root_, "--from", from});
  EXPECT_EQ(run.status, 1);
  // The message has to name the description as well as the fault, since a user may not know which
  // file was read.
  EXPECT_THAT(run.output, HasSubstr("machine.json"));
  EXPECT_THAT(run.output, HasSubstr(GetParam().message));
  // Each case must be found before the layout begins; even an empty root folder left behind would
  // fail here.
  EXPECT_FALSE(fs::exists(root_));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedDescriptionTest,
    ::testing::Values(
        MalformedCase{"NotJson", R"({"host": )", "not valid JSON"},
        MalformedCase{"NotAnObject", R"([1, 2])", "must be a JSON object"},
        MalformedCase{"SectionOfTheWrongKind", R"({"fans": {}})", "\"fans\" must be an array"},
        MalformedCase{"UserNameThatIsAPath", R"({"host": {"userName": "a\\b"}})", "userName"},
        MalformedCase{"UnknownHive", R"({"registry": {"HKXX\\A": {}}})", "HKXX"},
        MalformedCase{"KeyWithoutSubkey", R"({"registry": {"HKLM": {}}})", "subkey"},
        MalformedCase{"UnknownValueType", R"({"registry": {"HKLM\\A": {"V": {"float": 1}}}})",
                      "unknown value type"},
        MalformedCase{"DwordTooLarge", R"({"registry": {"HKLM\\A": {"V": {"dword": 4294967296}}}})",
                      "0 to 4294967295"},
        MalformedCase{"NegativeDword", R"({"registry": {"HKLM\\A": {"V": {"dword": -1}}}})",
                      "0 to 4294967295"},
        MalformedCase{"OddBinary", R"({"registry": {"HKLM\\A": {"V": {"binary": "abc"}}}})",
                      "even number"},
        MalformedCase{"RelativeFilePath", R"({"files": {"ProgramData\\x": "t"}})",
                      "not an absolute path"},
        MalformedCase{"FileOnTheHostDrive", R"({"files": {"Z:\\etc\\x": "t"}})", "Z:"},
        MalformedCase{"FileClimbingOut", R"({"files": {"C:\\..\\..\\x": "t"}})",
                      "invalid component"},
        MalformedCase{"MissingSourceFile", R"({"files": {"C:\\x": {"from": "absent.txt"}}})",
                      "does not exist"},
        MalformedCase{"SourceOutsideTheFolder",
                      R"({"files": {"C:\\x": {"from": "../machine.json"}}})",
                      "must stay in the description's folder"},
        MalformedCase{"ExtendsNothing", R"({"extends": "../absent"})",
                      "the description it extends is missing"},
        MalformedCase{"ExtendsANumber", R"({"extends": 1})", "\"extends\" must be"},
        MalformedCase{"ExtendsItself", R"({"extends": "."})", "extend each other in a cycle"}),
    [](const ::testing::TestParamInfo<MalformedCase>& info) { return info.param.name; });

}  // namespace
}  // namespace kvmachine

namespace kvmachine {
namespace {

// --force clears only what init laid out: never a description, nor the folder it is read from.
TEST_F(InitTest, ForceNeverClearsADescriptionOrTheFolderItComesFrom) {
  const std::string from = Describe(R"({"host": {"userName": "Ana"}})");
  scratch_.Write("other/machine.json", "{}");
  scratch_.Write("other/files/keep.xml", "<mine/>");
  struct Case {
    const char* name;
    std::string root;
    const char* said;
  };
  // The first root is the description's own folder and the second is its parent, where clearing
  // would take the description along. The third holds a description too but was never laid out by
  // init, so a file of that name alone must not allow clearing.
  const Case cases[] = {
      {"the description itself", from, "holds the description"},
      {"a folder around it", scratch_.Path(""), "holds the description"},
      {"another description", scratch_.Path("other"), "was not laid out by kvmachine init"},
  };
  for (const Case& c : cases) {
    // All three runs pass --force, so it is not a missing option that stops them.
    testing::ProgramRun run = RunKvmachine({"init", c.root, "--from", from, "--force"});
    EXPECT_EQ(run.status, 1) << c.name;
    EXPECT_THAT(run.output, HasSubstr("kvmachine: ")) << c.name;
    EXPECT_THAT(run.output, HasSubstr(c.said)) << c.name << ": " << run.output;
    EXPECT_THAT(run.output, ::testing::Not(HasSubstr("cleared"))) << c.name;
  }
  // The messages alone do not prove that the files survived, so the contents are compared as well.
  EXPECT_EQ(ReadFile(from + "/machine.json"), R"({"host": {"userName": "Ana"}})");
  EXPECT_EQ(ReadFile(scratch_.Path("other/files/keep.xml")), "<mine/>");

  // A root that init laid out is cleared, and init says how much it removed.
  ASSERT_EQ(RunKvmachine({"init", root_, "--from", from}).status, 0);
  // The option stands before the command here, which also shows that its position does not matter.
  testing::ProgramRun again = RunKvmachine({"--force", "init", root_, "--from", from});
  EXPECT_EQ(again.status, 0) << again.output;
  // The opening bracket belongs to the expected text: what was removed is reported behind the
  // path.
  EXPECT_THAT(again.output, HasSubstr("cleared " + root_ + " ("));
}

TEST_F(InitTest, TheSchemaRefusesWhatKvmachineItselfDoesNotRead) {
  // The value has the right type and is one above the limit of 64, so the refusal comes from the
  // range. The message gives the path of the member, the value and the limit.
  testing::ProgramRun run =
      RunKvmachine({"init", root_, "--from", Describe(R"({"cpu": {"logicalProcessors": 65}})")});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.output, HasSubstr("member /cpu/logicalProcessors (65): must be at most 64"));
  EXPECT_FALSE(fs::exists(root_));
}

}  // namespace
}  // namespace kvmachine
