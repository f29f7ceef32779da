// XML configuration files: which documents open, what a created file holds, that a file which
// does not load is never replaced, and the element conventions (lower-case names, keys compared
// without case, integer values).
#include <climits>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "QvXml.h"
#include "temp_machine.h"

namespace {

const char kCreatedDocument[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n<root />\n";
const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n";
const wchar_t kFile[] = L"C:\\ProgramData\\KOVO\\FAN\\Profile.xml";
const char kFileOnHost[] = "drive_c/ProgramData/KOVO/FAN/Profile.xml";

struct OpenCase {
  const char* name;
  std::optional<std::string> content;  // nullopt: no file
  bool create;
  bool opens;
  // What the file holds afterwards; nullopt: as before (no file when there was none).
  std::optional<std::string> after;
  // What is kept beside it as "Profile.xml.damaged"; nullopt: nothing.
  std::optional<std::string> keptAside = std::nullopt;
};

// Test names show the case's name, not its bytes.
void PrintTo(const OpenCase& c, std::ostream* out) {
  *out << c.name;
}

class QvConfigFileOpenTest : public ::testing::TestWithParam<OpenCase> {
 protected:
  plat::testing::TempMachine machine_;
};

TEST_P(QvConfigFileOpenTest, OpensCreatesOrLeavesTheFileAsItIs) {
  const OpenCase& c = GetParam();
  std::filesystem::create_directories(machine_.Path("drive_c/ProgramData/KOVO/FAN"));
  if (c.content)
    machine_.WriteFile(kFileOnHost, *c.content);

  qv::QvConfigFile file;
  EXPECT_EQ(file.Open(kFile, c.create), c.opens) << file.LastError();
  EXPECT_EQ(file.IsOpen(), c.opens);
  EXPECT_EQ(file.GetRoot().IsNull(), !c.opens);
  EXPECT_EQ(file.LastError().empty(), c.opens) << file.LastError();

  std::optional<std::string> expected = c.after ? c.after : c.content;
  bool exists = std::filesystem::exists(machine_.Path(kFileOnHost));
  ASSERT_EQ(exists, expected.has_value());
  if (expected) {
    EXPECT_EQ(machine_.ReadFile(kFileOnHost), *expected);
  }
  const std::string aside = std::string(kFileOnHost) + ".damaged";
  ASSERT_EQ(std::filesystem::exists(machine_.Path(aside)), c.keptAside.has_value());
  if (c.keptAside) {
    EXPECT_EQ(machine_.ReadFile(aside), *c.keptAside);
  }
  // Nothing else is left beside the file.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator(machine_.Path("drive_c/ProgramData/KOVO/FAN")))
    ++entries;
  EXPECT_EQ(entries, (exists ? 1u : 0u) + (c.keptAside ? 1u : 0u));
}

const std::string kMalformed =
    std::string(kDeclaration) + "<root><fan key=\"0\"><x>1</fan></root>\n";
const std::string kValid = std::string(kDeclaration) +
                           "<root>\n    <fan key=\"0\">\n        <x>7</x>\n    </fan>\n</root>\n";

INSTANTIATE_TEST_SUITE_P(
    Documents, QvConfigFileOpenTest,
    ::testing::Values(
        OpenCase{"MissingCreated", std::nullopt, true, true, kCreatedDocument},
        OpenCase{"MissingNotCreated", std::nullopt, false, false, std::nullopt},
        OpenCase{"EmptyCreated", std::string(), true, true, kCreatedDocument},
        OpenCase{"ExistingRead", kValid, true, true, std::nullopt},
        OpenCase{"ExistingReadWithoutCreate", kValid, false, true, std::nullopt},
        OpenCase{"MalformedKeptAsideAndCreated", kMalformed, true, true, kCreatedDocument,
                 kMalformed},
        OpenCase{"MalformedKeptWithoutCreate", kMalformed, false, false, std::nullopt},
        OpenCase{"NotXmlKeptAsideAndCreated", std::string("\x00\x01 binary junk", 14), true, true,
                 kCreatedDocument, std::string("\x00\x01 binary junk", 14)},
        OpenCase{"NoDeclaration", "<root><fan key=\"0\"/></root>\n", true, false, std::nullopt},
        OpenCase{"CommentBeforeRoot", std::string(kDeclaration) + "<!-- note -->\n<root />\n", true,
                 false, std::nullopt},
        OpenCase{"DeclarationOnly", std::string(kDeclaration), true, false, std::nullopt}),
    [](const ::testing::TestParamInfo<OpenCase>& info) { return std::string(info.param.name); });

TEST(QvConfigFileTest, AFileThatDoesNotLoadIsReportedWithItsNameAndTheReason) {
  plat::testing::TempMachine machine;
  machine.WriteFile(kFileOnHost, kMalformed);
  qv::QvConfigFile file;
  ASSERT_FALSE(file.Open(kFile, false));
  EXPECT_NE(file.LastError().find("C:\\ProgramData\\KOVO\\FAN\\Profile.xml: "), std::string::npos)
      << file.LastError();
  EXPECT_NE(file.LastError().find("row 2"), std::string::npos) << file.LastError();
  EXPECT_NE(machine.ReadFile("debug.log").find("[QvXml] C:\\ProgramData"), std::string::npos);

  // With create the damaged file is kept aside under a name of its own, never over an older one.
  machine.WriteFile(std::string(kFileOnHost) + ".damaged", "kept earlier");
  ASSERT_TRUE(file.Open(kFile, true)) << file.LastError();
  EXPECT_EQ(machine.ReadFile(std::string(kFileOnHost) + ".damaged"), "kept earlier");
  EXPECT_EQ(machine.ReadFile(std::string(kFileOnHost) + ".damaged-2"), kMalformed);
  EXPECT_NE(machine.ReadFile("debug.log").find("kept as Profile.xml.damaged-2"), std::string::npos);
  ASSERT_TRUE(file.GetRoot().SetChildInt("x", nullptr, 3));
  EXPECT_TRUE(file.Save());  // later writes of the file work again
}

TEST(QvConfigFileTest, ValuesWrittenAndSavedAreThereWhenTheFileIsOpenedAgain) {
  plat::testing::TempMachine machine;
  machine.WriteFile(kFileOnHost, kValid);
  {
    qv::QvConfigFile file;
    ASSERT_TRUE(file.Open(kFile, false));
    qv::QvElement fan = file.GetRoot().FindChild("fan", "0");
    int x = 0;
    ASSERT_TRUE(fan.GetChildInt("x", nullptr, &x));
    EXPECT_EQ(x, 7);
    EXPECT_TRUE(fan.SetChildInt("x", nullptr, 9));
    EXPECT_TRUE(fan.SetChildInt("DualModeEnable", nullptr, 1));
    EXPECT_TRUE(file.GetRoot().FindOrCreateChild("Fan", "1", true).SetChildInt("y", "", -3));
    ASSERT_TRUE(file.Save()) << file.LastError();
  }
  EXPECT_EQ(machine.ReadFile(kFileOnHost), std::string(kDeclaration) +
                                               "<root>\n"
                                               "    <fan key=\"0\">\n"
                                               "        <x>9</x>\n"
                                               "        <dualmodeenable>1</dualmodeenable>\n"
                                               "    </fan>\n"
                                               "    <fan key=\"1\">\n"
                                               "        <y>-3</y>\n"
                                               "    </fan>\n"
                                               "</root>\n");
  qv::QvConfigFile again;
  ASSERT_TRUE(again.Open(kFile, false));
  int value = 0;
  EXPECT_TRUE(again.GetRoot().FindChild("FAN", "0").GetChildInt("DualModeEnable", nullptr, &value));
  EXPECT_EQ(value, 1);
}

TEST(QvConfigFileTest, ACreatedFileTakesValuesLikeAnyOther) {
  plat::testing::TempMachine machine;
  std::filesystem::create_directories(machine.Path("drive_c/ProgramData/KOVO/FAN"));
  qv::QvConfigFile file;
  ASSERT_TRUE(file.Open(kFile, true));
  EXPECT_TRUE(file.GetRoot().SetChildInt("HasTune", nullptr, 1));
  ASSERT_TRUE(file.Save());
  file.Close();
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(machine.ReadFile(kFileOnHost),
            std::string(kDeclaration) + "<root>\n    <hastune>1</hastune>\n</root>\n");
}

// A parsed fragment whose root element the element tests work on.
class QvElementTest : public ::testing::Test {
 protected:
  qv::QvElement Parse(const char* xml) {
    document_.Clear();
    document_.Parse(xml);
    return qv::QvElement(document_.RootElement());
  }
  std::string Print() {
    TiXmlPrinter printer;
    printer.SetStreamPrinting();
    document_.Accept(&printer);
    return printer.Str();
  }
  TiXmlDocument document_;
};

TEST_F(QvElementTest, NamesAreSearchedInLowerCaseAndKeysWithoutRegardToCase) {
  qv::QvElement root = Parse(
      "<root><Fan key=\"cpu_fan\">1</Fan><fan key=\"SYS_FAN\">2</fan>"
      "<fan key=\"CPU_FAN\">3</fan></root>");
  int value = 0;
  EXPECT_TRUE(root.FindChild("Fan", "cpu_fan").GetInt(&value));
  EXPECT_EQ(value, 3);
  EXPECT_TRUE(root.FindChild("fan", "").GetInt(&value));  // an empty key is no key
  EXPECT_EQ(value, 2);
  EXPECT_TRUE(root.FindChild("fan", "pump").IsNull());
}

TEST_F(QvElementTest, WithoutAKeyOnlyAnElementWithoutKeyMatchesAndOneIsAppended) {
  qv::QvElement root = Parse("<root><fan key=\"x\" /></root>");
  qv::QvElement created = root.FindOrCreateChild("fan", nullptr, true);
  ASSERT_FALSE(created.IsNull());
  EXPECT_EQ(Print(), "<root><fan key=\"x\" /><fan /></root>");
  EXPECT_EQ(root.FindOrCreateChild("FAN", "", false).Get(), created.Get());
  EXPECT_TRUE(root.FindOrCreateChild("fan", "y", false).IsNull());
  EXPECT_EQ(Print(), "<root><fan key=\"x\" /><fan /></root>");
}

TEST_F(QvElementTest, AnElementWithoutContentReadsAsZeroAndGetsAnEmptyText) {
  qv::QvElement root = Parse("<root><rpmmode /></root>");
  int value = -1;
  EXPECT_TRUE(root.GetChildInt("rpmMode", nullptr, &value));
  EXPECT_EQ(value, 0);
  EXPECT_EQ(Print(), "<root><rpmmode></rpmmode></root>");
  // A missing one is not made when reading.
  EXPECT_FALSE(root.GetChildInt("stepUpTime", nullptr, &value));
  EXPECT_EQ(Print(), "<root><rpmmode></rpmmode></root>");
}

TEST_F(QvElementTest, ValuesReadAsCIntegersClampedTo32Bits) {
  struct {
    const char* text;
    int value;
  } cases[] = {{"42", 42},
               {"010", 8},
               {"0x10", 16},
               {"-7", -7},
               {" 12", 12},
               {"abc", 0},
               {"2147483647", INT_MAX},
               {"4294967296", INT_MAX},
               {"99999999999", INT_MAX},
               {"-99999999999", INT_MIN}};
  for (const auto& c : cases) {
    std::string xml = std::string("<root><v>") + c.text + "</v></root>";
    int value = -1;
    EXPECT_TRUE(Parse(xml.c_str()).GetChildInt("v", nullptr, &value)) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
}

TEST_F(QvElementTest, ContentThatStartsWithAnElementIsNeitherReadNorOverwritten) {
  qv::QvElement root = Parse("<root><rpmtable><rpm_0>900</rpm_0></rpmtable></root>");
  int value = -1;
  EXPECT_FALSE(root.GetChildInt("rpmtable", nullptr, &value));
  EXPECT_FALSE(root.SetChildInt("rpmtable", nullptr, 5));
  EXPECT_EQ(value, -1);
  EXPECT_EQ(Print(), "<root><rpmtable><rpm_0>900</rpm_0></rpmtable></root>");
  EXPECT_FALSE(qv::CheckNoElementNode(root.FindChild("rpmtable").Get()));
  EXPECT_TRUE(qv::CheckNoElementNode(root.FindChild("rpmtable").FindChild("RPM_0").Get()));
  EXPECT_TRUE(qv::CheckNoElementNode(nullptr));
}

TEST_F(QvElementTest, SiblingWalksStopAtNodesThatAreNoElements) {
  qv::QvElement root = Parse("<root><a key=\"K\"/><b/><!-- c --><d/></root>");
  qv::QvElement a = root.FirstChildElement();
  std::string name, key;
  ASSERT_TRUE(a.GetNameAndKey(&name, &key));
  EXPECT_EQ(name, "a");
  EXPECT_EQ(key, "K");
  qv::QvElement b = a.NextElement();
  ASSERT_TRUE(b.GetNameAndKey(&name, &key));
  EXPECT_EQ(name, "b");
  EXPECT_EQ(key, "");
  EXPECT_TRUE(b.NextElement().IsNull());
  EXPECT_FALSE(qv::QvElement().GetNameAndKey(&name, &key));
  EXPECT_TRUE(Parse("<root><!-- c --><a/></root>").FirstChildElement().IsNull());
}

TEST_F(QvElementTest, AKeyIsAnIndexOnlyWhenItIsADecimalNumberBelowTheCount) {
  struct {
    const char* xml;
    bool valid;
    int index;
  } cases[] = {{"<p key=\"0\"/>", true, 0},
               {"<p key=\"3\"/>", true, 3},
               {"<p key=\"4\"/>", false, 0},
               {"<p key=\"-1\"/>", false, 0},
               {"<p key=\"1x\"/>", false, 0},
               {"<p key=\"\"/>", false, 0},
               {"<p key=\"0x1\"/>", false, 0},
               {"<p/>", false, 0},
               {"<p key=\"99999999999999999999\"/>", false, 0}};
  for (const auto& c : cases) {
    int index = -1;
    EXPECT_EQ(Parse(c.xml).GetKeyIndex(4, &index), c.valid) << c.xml;
    if (c.valid) {
      EXPECT_EQ(index, c.index) << c.xml;
    }
  }
  EXPECT_FALSE(qv::QvElement().GetKeyIndex(4, nullptr));
}

TEST(QvXmlTextTest, CaseFoldingTouchesOnlyAsciiLetters) {
  EXPECT_EQ(qv::ToLowerString("CPU_Fan1"), "cpu_fan1");
  EXPECT_EQ(qv::ToLowerString("\xC3\x84X"), "\xC3\x84x");
  const char* same = "x";
  EXPECT_TRUE(qv::EqualsNoCase(nullptr, nullptr));
  EXPECT_TRUE(qv::EqualsNoCase(same, same));
  EXPECT_FALSE(qv::EqualsNoCase("a", nullptr));
  EXPECT_FALSE(qv::EqualsNoCase(nullptr, "a"));
  EXPECT_TRUE(qv::EqualsNoCase("CPU_FAN", "cpu_fan"));
  EXPECT_FALSE(qv::EqualsNoCase("cpu", "cpu_fan"));
  EXPECT_FALSE(qv::EqualsNoCase("cpu_fan", "cpu"));
}

}  // namespace

namespace {

TEST(QvConfigFileTest, AMalformedFileReachedThroughALinkIsNeitherMovedNorReplaced) {
  plat::testing::TempMachine machine;
  machine.WriteFile("drive_c/elsewhere.xml", kMalformed);
  std::filesystem::create_directories(machine.Path("drive_c/ProgramData/KOVO/FAN"));
  std::filesystem::create_symlink(machine.Path("drive_c/elsewhere.xml"), machine.Path(kFileOnHost));
  qv::QvConfigFile file;
  EXPECT_FALSE(file.Open(kFile, true));
  EXPECT_TRUE(std::filesystem::is_symlink(machine.Path(kFileOnHost)));
  EXPECT_EQ(machine.ReadFile("drive_c/elsewhere.xml"), kMalformed);
  EXPECT_FALSE(std::filesystem::exists(machine.Path(std::string(kFileOnHost) + ".damaged")));
}

}  // namespace
