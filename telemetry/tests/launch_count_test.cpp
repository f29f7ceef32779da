// Launch counting through the host program: counts reach the registry on Stop or Uninitialize
// and are read back by the next process; the user-session instance counts nothing.
#include <gtest/gtest.h>

#include "usage_machine.h"

using usagetest::Find;
using usagetest::Matching;
using usagetest::UsageMachine;

namespace {

const std::string kCounter = "({65565C62-0C9E-4B2F-A811-CBCC729CA1CA}\\VX_APP_Launch";

}  // namespace

TEST(UsageLaunchCount, CountsSurviveTheProcessAndOnlyTheServiceInstanceCounts) {
  UsageMachine machine;
  const std::string service = std::string(usagetest::kPlugin) + "@service";
  std::vector<std::string> lines =
      machine.Host({"--load", service, "--start", "--init", "--send",
                    "Cmd=s:CountVXLaunch ICON=i:1 QYV_KEY=i:2 Other=s:x", "--stop", "--uninit"});
  const int icon = Find(lines, "(CycleReport)Accumulate - " + kCounter + ")ICON add 1 to 0");
  const int qyv = Find(lines, "(CycleReport)Accumulate - " + kCounter + ")QYV_KEY add 2 to 0");
  ASSERT_GE(icon, 0) << ::testing::PrintToString(lines);
  EXPECT_GT(qyv, icon) << "in key order";
  EXPECT_EQ(Matching(lines, "(CycleReport)Flush - " + kCounter + ") done").size(), 1u);

  // Another process reads the record back; a count sent just before Uninitialize is not lost.
  lines = machine.Host({"--load", service, "--start", "--init", "--send",
                        "Cmd=s:CountVXLaunch ICON=i:3", "--uninit"});
  const int registered = Find(lines, "(CycleReport)Register - " + kCounter + "-7)record:");
  ASSERT_GE(registered, 0) << ::testing::PrintToString(lines);
  EXPECT_GE(Find(lines, "ICON add 3 to 1"), 0);
  lines = machine.Host({"--load", service, "--start", "--init", "--uninit"});
  std::string record;
  for (int i = Find(lines, "-7)record:"); i >= 0 && i < static_cast<int>(lines.size()); ++i) {
    record += lines[i] + "\n";
    if (lines[i].find("Registered - ") != std::string::npos)
      break;
  }
  EXPECT_NE(record.find("ICON:{"), std::string::npos) << record;
  EXPECT_NE(record.find("QYV_KEY:{"), std::string::npos) << record;
  EXPECT_NE(record.find(" 4,"), std::string::npos) << record;
  EXPECT_NE(record.find(" 2,"), std::string::npos) << record;

  lines = machine.Host({"--load", std::string(usagetest::kPlugin) + "@user", "--start", "--init",
                        "--send", "Cmd=s:CountVXLaunch ICON=i:1", "--uninit"});
  EXPECT_GE(Find(lines, "result=0x00000000"), 0);
  EXPECT_EQ(Find(lines, "Accumulate - " + kCounter + ")ICON add"), -1);
}
