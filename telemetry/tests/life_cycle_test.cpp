// The plug-in's life cycle on an installed machine, through the host program: both instances
// start with their helpers, answer the user information, read the configuration, and stop; a
// missing or broken helper stops Start cleanly.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "usage_machine.h"

using usagetest::Find;
using usagetest::Matching;
using usagetest::UsageMachine;

namespace {

namespace fs = std::filesystem;

const std::string kHelpers = std::string(usagetest::kLite) + "\\UsageInsightPlugin\\";
const std::string kConfigFolder = "C:\\ProgramData\\KOVO\\BRISVEL SKARN Config\\UsageInsight";
const std::string kUpload = "C:\\ProgramData\\KOVO\\BRISVEL SKARN Service\\Upload";

std::string ReadAll(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace

TEST(UsageLifeCycle, BothInstancesStartReadTheirStateAndStopTheirWorkers) {
  UsageMachine machine;
  const std::vector<std::string> lines =
      machine.HostBoth({"--start", "--init", "--to", "UsageInsightPlugin@user", "--send",
                        "Cmd=s:GetUserInfo", "--uninit"});
  EXPECT_EQ(Matching(lines, "[InitialMutex] Success create Mutex").size(), 2u)
      << ::testing::PrintToString(lines);
  EXPECT_EQ(Matching(lines,
                     "VX UWP Info: isInstalled:True, Version:1.2.3, PPRead:True, "
                     "PPAgreed:False")
                .size(),
            2u);
  EXPECT_EQ(Matching(lines, "[CheckFileValid] validDecrypt for jsonFilePath").size(), 2u);
  EXPECT_EQ(Matching(lines, "config.set: true").size(), 2u);
  EXPECT_EQ(Matching(lines, "[Join] m_version = cfg-7").size(), 2u);
  EXPECT_EQ(Matching(lines, "[Join] m_Filter_LimitUpdateDay = 3").size(), 2u);
  EXPECT_EQ(Matching(lines, "[Join] m_Filter_Freq = '79',81").size(), 2u);
  EXPECT_EQ(Matching(lines, "[Initialize] Check SystemFamilyName/ModelName for rawinput").size(),
            1u);

  const int reply = Find(lines, "[DoGetUserInfo] End");
  ASSERT_GE(reply, 0);
  EXPECT_GE(Find(lines, "Geo = CN"), 0);
  const int answer = Find(lines, "result=0x00000000", reply);
  ASSERT_GE(answer, 0);
  std::string text;
  for (size_t i = answer; i < lines.size() && i < static_cast<size_t>(answer) + 6; ++i)
    text += lines[i] + "\n";
  EXPECT_NE(text.find("CN"), std::string::npos) << text;
  EXPECT_NE(text.find("en-US"), std::string::npos) << text;

  // Nothing decrypted stays behind, and only the service instance ran its worker.
  for (const fs::directory_entry& entry : fs::directory_iterator(machine.HostPath(kConfigFolder)))
    EXPECT_EQ(entry.path().filename(), "config.set");
  const std::string toolkit = ReadAll(machine.root() + "/recorders/BrisvelSkarn.Toolkit.jsonl");
  EXPECT_NE(toolkit.find("UsageInsight - AutoUpdate"), std::string::npos);
  EXPECT_EQ(toolkit.find("UsageInsight - AutoUpdate"), toolkit.rfind("UsageInsight - AutoUpdate"));
  // Each Start that misses an UploadServer key makes one: two starts, two keys, then none.
  const auto keyCalls = [&] {
    const std::string text = ReadAll(machine.root() + "/recorders/BrisvelSkarn.Toolkit.jsonl");
    size_t count = 0;
    for (size_t at = text.find("UpdateRegistryUploadServer"); at != std::string::npos;
         at = text.find("UpdateRegistryUploadServer", at + 1))
      ++count;
    return count;
  };
  EXPECT_EQ(keyCalls(), 2u);
  machine.HostBoth({"--start", "--uninit"});
  EXPECT_EQ(keyCalls(), 2u);
}

TEST(UsageLifeCycle, AMissingOrBrokenHelperStopsStartWithNothingStarted) {
  struct Case {
    const char* name;
    std::string file;
    bool tamper;
    std::string expected;
  };
  const Case cases[] = {
      {"SQL helper missing", kHelpers + "KvSQLHelper.dll", false,
       "log 3 Can not find " + kHelpers + "KvSQLHelper.dll"},
      {"encryption signature broken", std::string(usagetest::kLite) + "\\ReRavuvorUdurer.dll", true,
       "log 1 " + std::string(usagetest::kLite) + "\\ReRavuvorUdurer.dll - Digital signature lost"},
      {"behaviour-event library missing", kHelpers + "KovoBusinessIntelligenceCPPLib.dll", false,
       "Can not find " + kHelpers + "KovoBusinessIntelligenceCPPLib.dll"},
  };
  for (const Case& c : cases) {
    UsageMachine machine;
    const std::string path = machine.HostPath(c.file);
    if (c.tamper) {
      std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
      file.seekp(64);
      file.put('\x5A');
    } else {
      fs::remove(path);
    }
    const std::vector<std::string> lines = machine.Host(
        {"--load", std::string(usagetest::kPlugin) + "@service", "--start", "--init", "--uninit"});
    const std::string all = ::testing::PrintToString(lines);
    EXPECT_GE(Find(lines, c.expected), 0) << c.name << all;
    EXPECT_GE(Find(lines, "start UsageInsightPlugin@service result=0x80004005"), 0)
        << c.name << all;
    EXPECT_EQ(Find(lines, "[InitialMutex]"), -1) << c.name;
    EXPECT_EQ(Find(lines, "[CheckFileValid]"), -1) << c.name;
    EXPECT_GE(Find(lines, "[Initialize] Function failed! Reason: dll or function pointer invalid."),
              0)
        << c.name;
    EXPECT_GE(Find(lines, "uninitialize UsageInsightPlugin@service result=0x00000000"), 0)
        << c.name << all;
    EXPECT_FALSE(fs::exists(machine.root() + "/recorders/BrisvelSkarn.Toolkit.jsonl")) << c.name;
  }
}

TEST(UsageLifeCycle, AnUploadFolderThatIsNotTheServicesOwnIsMadeAgainWithoutFollowingLinks) {
  UsageMachine machine;
  const std::string upload = machine.HostPath(kUpload);
  const std::string elsewhere = machine.root() + "/elsewhere";
  fs::create_directories(elsewhere);
  std::ofstream(elsewhere + "/keep.txt") << "not the service's";
  fs::create_directories(fs::path(upload).parent_path());
  fs::create_directory_symlink(elsewhere, upload);

  machine.HostBoth({"--start", "--uninit"});
  EXPECT_TRUE(fs::exists(elsewhere + "/keep.txt")) << "a link is removed, never followed";
  ASSERT_TRUE(fs::is_directory(fs::symlink_status(upload)));
  struct stat status {};
  ASSERT_EQ(stat(upload.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0007, 0u) << "Everyone has no access";

  // A plain file in its place is replaced as well; a folder of its own stays with its content.
  fs::remove_all(upload);
  std::ofstream(upload) << "planted";
  machine.HostBoth({"--start", "--uninit"});
  ASSERT_TRUE(fs::is_directory(upload));
  std::ofstream(upload + "/BrisvelSkarn-x.db") << "copy";
  chmod(upload.c_str(), 0777);
  machine.HostBoth({"--start", "--uninit"});
  EXPECT_TRUE(fs::exists(upload + "/BrisvelSkarn-x.db"));
  ASSERT_EQ(stat(upload.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0007, 0u);
}

TEST(UsageLifeCycle, ALeftOverConfigJsonIsNeverRead) {
  nlohmann::json description = usagetest::BaseDescription();
  description.erase("usageConfig");
  UsageMachine machine(description);
  const std::string folder = machine.HostPath(kConfigFolder);
  fs::create_directories(folder);
  std::ofstream(folder + "/config.json") << "{\"limitUpdateDay\": 99}\n";
  const std::vector<std::string> lines =
      machine.Host({"--load", std::string(usagetest::kPlugin) + "@service", "--start", "--uninit"});
  EXPECT_GE(Find(lines, "config.set: false"), 0);
  EXPECT_GE(Find(lines, "[Join] m_Filter_LimitUpdateDay = 0"), 0)
      << ::testing::PrintToString(lines);
  EXPECT_FALSE(fs::exists(folder + "/config.json"));
}
