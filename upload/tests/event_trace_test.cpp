/*
 * Checks that trace messages reach a session according to its level and that their text arrives
 * unchanged. The tests enable a session for kProvider, log through the trace functions, and read
 * the session's file back with TraceLines, one JSON object per line.
 */
#include "event_trace.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "plat/trace_session.h"
#include "temp_machine.h"

namespace telemetrylink {
namespace {

// Must equal the identifier the trace code uses, or TraceLines would look at a file that receives
// no lines.
constexpr GUID kProvider = {
    0x6f6cf73e, 0x1f92, 0x5879, {0xf2, 0x20, 0xc4, 0xc1, 0x9b, 0x7e, 0x09, 0x37}};

// A file that does not exist gives an empty list, as the first getline fails; the disabled case
// relies on this.
std::vector<nlohmann::json> TraceLines() {
  std::ifstream in(plat::TraceFilePath(kProvider));
  std::vector<nlohmann::json> lines;
  std::string line;
  while (std::getline(in, line))
    lines.push_back(nlohmann::json::parse(line));
  return lines;
}

void LogBoth() {
  traceVerbose("verbose %d", 5);
  traceCritical("critical %s", "line");
}

TEST(EventTraceTest, SessionsReceiveTheLinesOfTheirLevel) {
  plat::testing::TempMachine machine;
  struct Case {
    bool enabled;
    // A session takes messages up to its own level. Verbose lines have level 5 and critical ones
    // level 1, so level 4 drops the first and keeps the second.
    UCHAR level;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {false, 0, {}},
      {true, 4, {"critical line"}},
      {true, 5, {"verbose 5", "critical line"}},
      {true, 0, {"verbose 5", "critical line"}},  // no level limit
  };
  for (const Case& c : cases) {
    // Removes the previous case's lines, which would otherwise be counted again.
    std::remove(plat::TraceFilePath(kProvider).c_str());
    if (c.enabled)
      ASSERT_TRUE(plat::EnableTraceSession(kProvider, c.level));
    else
      plat::DisableTraceSession(kProvider);
    LogBoth();
    std::vector<std::string> texts;
    for (const nlohmann::json& line : TraceLines()) {
      EXPECT_EQ(line["provider"], "KovoBGTeleLnkV2");
      EXPECT_EQ(line["event"], "KovoBGTeleLnkV2");
      EXPECT_EQ(line["channel"], 11);
      texts.push_back(line["fields"]["wstr"].get<std::string>());
    }
    EXPECT_EQ(texts, c.expected) << "level " << int(c.level) << (c.enabled ? "" : " (off)");
  }
}

TEST(EventTraceTest, OutsideTextArrivesLiterallyAndIntact) {
  plat::testing::TempMachine machine;
  ASSERT_TRUE(plat::EnableTraceSession(kProvider, 5));
  // The %s and %n would be taken as directives if the finished text were formatted a second time.
  const std::string name = "Grüße %s %n 日本.db";
  traceVerbose("Opened %s", name.c_str());
  traceCriticalW(L"wide %s", L"ü");
  const std::vector<nlohmann::json> lines = TraceLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["fields"]["wstr"], "Opened " + name);
  EXPECT_EQ(lines[0]["level"], 5);
  EXPECT_EQ(lines[1]["fields"]["wstr"], "wide ü");
  EXPECT_EQ(lines[1]["level"], 1);
}

}  // namespace
}  // namespace telemetrylink
