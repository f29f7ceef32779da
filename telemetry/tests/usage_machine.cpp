#include "usage_machine.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

#include "installed_machine.h"
#include "run_program.h"
#include "win32.h"

namespace usagetest {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kInstalled = {"zhfhost",
                                             "UsageInsightPlugin.dll",
                                             "ReRavuvorUdurer.dll",
                                             "KovoBusinessIntelligenceCPPLib.dll",
                                             "KvSQLHelper.dll",
                                             "BrisvelSkarn.Toolkit.dll",
                                             "TelemetryLinkV2.dll",
                                             "LogCourier.exe"};

}  // namespace

nlohmann::json BaseDescription() {
  // The JSON library turns a braced list into an object when each element is a pair that starts
  // with a string. "languages" holds plain strings and so stays an array.
  return {
      {"host",
       {{"modelName", "M1"},
        {"systemDeviceUUID", "6F1C2B7E-4A0D-4E8B-9C52-3D7A91E0B4F6"},
        {"subBrand", 1},
        {"productLine", 1},
        {"biosYear", {{"type", 1}, {"year", 2023}}},
        {"region", "CN"},
        {"languages", {"en-US", "zh-CN"}},
        {"uwpInfo",
         {{"IsInstalled", true}, {"Version", "1.2.3"}, {"PPRead", true}, {"PPAgreed", false}}}}},
      {"usageConfig",
       {{"version", "cfg-7"},
        {"limitUpdateDay", 3},
        {"autoCheckDelayMins", 5},
        {"freq", "'79',81"},
        {"biApplicationKey", kTestApplicationKey}}}};
}

UsageMachine::UsageMachine(const nlohmann::json& description) {
  plat::testing::MachineLayout layout;
  layout.description = description;
  // Only the files these tests need, so that an install copies only those.
  layout.installed = kInstalled;
  m_machine = std::make_unique<plat::testing::InstalledMachine>(layout);
  m_root = m_machine->root();
  // Beside the root, for what a test keeps off the machine (an upload server's store).
  fs::create_directories(m_root + "-work");
}

UsageMachine::~UsageMachine() = default;

std::string UsageMachine::HostPath(const std::string& windowsPath) const {
  return m_machine->HostPath(windowsPath);
}

// Started directly, not through a shell: a thousand requests are more than one shell line holds.
std::vector<std::string> UsageMachine::Host(const std::vector<std::string>& arguments) const {
  std::vector<std::string> all = {HostPath(std::string(kLite) + "\\zhfhost"), "--machine", m_root};
  all.insert(all.end(), arguments.begin(), arguments.end());
  const plat::testing::ProgramRun run = plat::testing::RunProgram(all);
  const std::vector<std::string> lines = run.Lines();
  // The last lines say why a run failed; the whole list is cut short when printed.
  std::string tail;
  for (size_t i = lines.size() > 40 ? lines.size() - 40 : 0; i < lines.size(); ++i)
    tail += lines[i] + "\n";
  EXPECT_EQ(run.status, 0) << tail << run.errors;
  return lines;
}

std::vector<std::string> UsageMachine::HostBoth(const std::vector<std::string>& actions) const {
  std::vector<std::string> arguments = {"--load", std::string(kPlugin) + "@service", "--load",
                                        std::string(kPlugin) + "@user"};
  arguments.insert(arguments.end(), actions.begin(), actions.end());
  return Host(arguments);
}

std::vector<std::string> Matching(const std::vector<std::string>& lines, const std::string& text) {
  std::vector<std::string> found;
  for (const std::string& line : lines)
    if (line.find(text) != std::string::npos)
      found.push_back(line);
  return found;
}

int Find(const std::vector<std::string>& lines, const std::string& text, int from) {
  // Passing the previous result plus one moves on to the next match. A start past the end gives
  // -1.
  for (int i = from < 0 ? 0 : from; i < static_cast<int>(lines.size()); ++i)
    if (lines[i].find(text) != std::string::npos)
      return i;
  return -1;
}

std::vector<std::string> FirstColumn(const std::string& path, const std::string& sql) {
  std::vector<std::string> rows;
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
  while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(statement, 0);
    rows.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "");
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return rows;
}

int64_t Now() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  // FILETIME counts 100-nanosecond steps since 1601. Dividing by 10,000,000 gives seconds, and
  // 11,644,473,600 seconds lie between 1601 and 1970.
  return static_cast<int64_t>(
             ((static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime) /
             10000000ULL) -
         11644473600LL;
}

uint32_t Dword(const wchar_t* path, const wchar_t* name) {
  // Stays 0 when the value is missing, so a missing value and a stored 0 look the same to the
  // caller.
  DWORD value = 0;
  DWORD size = sizeof(value);
  RegGetValueW(HKEY_LOCAL_MACHINE, path, name, RRF_RT_REG_DWORD, nullptr, &value, &size);
  return value;
}

}  // namespace usagetest
