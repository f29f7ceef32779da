// Behaviour events through the host program: the library is initialised with the user's facts
// when the front end connects, events pass only then, and the application key never shows.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "usage_machine.h"

using usagetest::Find;
using usagetest::UsageMachine;

namespace {

std::vector<nlohmann::json> Recorded(const UsageMachine& machine) {
  std::vector<nlohmann::json> calls;
  std::ifstream file(machine.root() + "/recorders/KovoBusinessIntelligenceCPPLib.jsonl");
  for (std::string line; std::getline(file, line);)
    calls.push_back(nlohmann::json::parse(line));
  return calls;
}

std::string ReadAll(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace

TEST(UsageBehaviourEvents, EventsPassOnceTheLibraryIsInitialisedWithTheUsersFacts) {
  UsageMachine machine;
  const std::string event = "Cmd=s:InsertBIData Subject=i:3 Behavior=i:4 Page=i:5 Category=s:Home";
  const std::vector<std::string> lines =
      machine.HostBoth({"--start", "--init", "--to", "UsageInsightPlugin@service", "--send", event,
                        "--connect", "--send", event, "--send",
                        "Cmd=s:InsertBIData Subject=s:x Behavior=i:4 Page=i:5 Category=s:A",
                        "--send", "Cmd=s:InsertBIData Subject=i:3 Behavior=i:4 Category=s:Home",
                        "--to", "UsageInsightPlugin@user", "--send", event, "--uninit"});
  const std::string all = ::testing::PrintToString(lines);
  EXPECT_GE(Find(lines, "[BI_Init] Get User Info by usersession success"), 0) << all;
  EXPECT_GE(Find(lines, "[BI_Init] End, bBI_Init result = 1"), 0) << all;
  EXPECT_GE(Find(lines, "[DoInsertBIData] ContainsKey error"), 0);

  std::vector<bool> results;
  for (size_t i = 0; i + 2 < lines.size(); ++i)
    if (lines[i].rfind("result=", 0) == 0)
      results.push_back(lines[i + 2].find("Result:  1") != std::string::npos);
  EXPECT_EQ(results, (std::vector<bool>{false, true, true, false, false}))
      << "before the connection, after it, a String subject, no Page, the user session";

  const std::vector<nlohmann::json> calls = Recorded(machine);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0]["call"], "Init_C");
  EXPECT_EQ(calls[0]["geo"], "CN");
  EXPECT_EQ(calls[0]["uiLanguage"], "en-US");
  EXPECT_EQ(calls[0]["timeZone"], 2) << "CN with the automatic time zone";
  EXPECT_EQ(calls[0]["isDebug"], false);
  EXPECT_EQ(calls[0]["trackIDGiven"], true);
  EXPECT_EQ(calls[0]["biDbFolder"], "C:\\ProgramData\\KOVO\\BRISVEL SKARN BI");
  EXPECT_EQ(calls[1]["call"], "BISendEvent_W");
  EXPECT_EQ(calls[1]["subject"], 3);
  EXPECT_EQ(calls[1]["category"], "Home");
  EXPECT_EQ(calls[2]["subject"], 0);

  EXPECT_EQ(all.find(usagetest::kTestApplicationKey), std::string::npos);
  EXPECT_EQ(ReadAll(machine.root() + "/recorders/KovoBusinessIntelligenceCPPLib.jsonl")
                .find(usagetest::kTestApplicationKey),
            std::string::npos);
}
