// A database over the size limit through the host program: it is encrypted into LogPool and handed
// to the log courier, which the program stand-in journals, and the hand-over is recorded for this
// plug-in version; an unsigned courier is never started and the hand-over stays open.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "usage_machine.h"
#include "win32.h"

using usagetest::Find;
using usagetest::UsageMachine;

namespace {

namespace fs = std::filesystem;

constexpr const char* kDatabase =
    "C:\\ProgramData\\KOVO\\BRISVEL SKARN Service\\BrisvelSkarn_v1.5.db";
constexpr const char* kLogPool = "C:\\ProgramData\\KOVO\\BRISVEL SKARN Service\\LogPool";
constexpr const char* kUploadFolder = "C:\\ProgramData\\KOVO\\BRISVEL SKARN Service\\Upload";
constexpr const char* kCourier =
    "C:\\Program Files\\KOVO\\BRISVEL SKARN Lite Service\\UsageInsightPlugin\\LogCourier.exe";
constexpr const wchar_t* kDatabaseKey = L"Software\\KOVO\\BRISVEL SKARN Service\\Database";
constexpr int64_t kLimit = 5242880;

void SetDword(const wchar_t* name, DWORD value) {
  RegSetKeyValueW(HKEY_LOCAL_MACHINE, kDatabaseKey, name, REG_DWORD, &value, sizeof(value));
}

std::wstring HandedOverVersion() {
  wchar_t text[64] = {0};
  DWORD size = sizeof(text) - sizeof(wchar_t);
  if (RegGetValueW(HKEY_LOCAL_MACHINE, kDatabaseKey, L"LastUploadBlobUQIVersion", RRF_RT_REG_SZ,
                   nullptr, text, &size) != ERROR_SUCCESS)
    return L"";
  return text;
}

std::string LocalTimeText(time_t when) {
  struct tm local {};
  localtime_r(&when, &local);
  char text[32] = {0};
  strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored))
    if (entry.is_regular_file())
      names.push_back(entry.path().filename().string());
  return names;
}

std::vector<nlohmann::json> Journal(const UsageMachine& machine) {
  std::vector<nlohmann::json> lines;
  std::ifstream in(machine.root() + "/programs/journal.jsonl");
  for (std::string line; std::getline(in, line);)
    if (!line.empty())
      lines.push_back(nlohmann::json::parse(line, nullptr, false));
  return lines;
}

// The host program does not wait for the courier. While this object lives, a program left behind
// by the host becomes this process's child when the host ends, so the check waits for its end
// rather than for a time.
class LeftPrograms {
 public:
  LeftPrograms() { prctl(PR_SET_CHILD_SUBREAPER, 1); }
  ~LeftPrograms() {
    WaitForAll();
    prctl(PR_SET_CHILD_SUBREAPER, 0);
  }
  LeftPrograms(const LeftPrograms&) = delete;
  LeftPrograms& operator=(const LeftPrograms&) = delete;

  static void WaitForAll() {
    for (;;) {
      const pid_t ended = waitpid(-1, nullptr, 0);
      if (ended < 0 && errno != EINTR)
        return;
    }
  }
};

struct CourierCase {
  const char* name;
  bool signedCourier;
};

void PrintTo(const CourierCase& test, std::ostream* out) {
  *out << test.name;
}

class UsageOversizedPackaging : public ::testing::TestWithParam<CourierCase> {
 protected:
  UsageMachine machine;

  void SetUp() override {
    setenv("KOVO_MACHINE", machine.root().c_str(), 1);
    // A first run lays out the live database with its tables.
    machine.HostBoth({"--start", "--init", "--uninit"});
    FillPastTheLimit();
    SeedPackaging();
  }

  // The last packaging four days ago, so the next cycle packs.
 public:
  static void SeedPackaging() {
    const time_t before = time(nullptr) - 4 * 86400;
    struct tm local {};
    localtime_r(&before, &local);
    SetDword(L"Update_Year", local.tm_year + 1900);
    SetDword(L"Update_Month", local.tm_mon + 1);
    SetDword(L"Update_Day", local.tm_mday);
    SetDword(L"Update_Hour", local.tm_hour);
  }

 protected:
  // One fresh row whose text carries the database past the limit; fresh, so the check passes.
  void FillPastTheLimit() {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(machine.HostPath(kDatabase).c_str(), &db), SQLITE_OK);
    sqlite3_stmt* insert = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db,
                                 "INSERT INTO UserBehavior (datetime, freq, generic1) "
                                 "VALUES (?, 79, ?)",
                                 -1, &insert, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db);
    const std::string now = LocalTimeText(time(nullptr));
    const std::string text(static_cast<size_t>(kLimit) + 4096, 'x');
    sqlite3_bind_text(insert, 1, now.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE) << sqlite3_errmsg(db);
    sqlite3_finalize(insert);
    sqlite3_close(db);
    ASSERT_GT(static_cast<int64_t>(fs::file_size(machine.HostPath(kDatabase))), kLimit);
  }

  std::vector<std::string> RunCycle() {
    LeftPrograms left;
    std::vector<std::string> lines =
        machine.HostBoth({"--start", "--init", "--settle", "60000", "--advance", "10m",
                          "--wait-for", "[PackageDBtoUploadFolder] End", "60000", "--uninit"});
    LeftPrograms::WaitForAll();
    return lines;
  }
};

TEST_P(UsageOversizedPackaging, TheEncryptedCopyGoesToTheCourierOnlyWhenItIsSigned) {
  const CourierCase& test = GetParam();
  if (!test.signedCourier) {
    const std::string unsigned_ =
        std::string(KOVO_BUILD_DIR) + "/outside/program/as/LogCourier.exe";
    fs::copy_file(unsigned_, machine.HostPath(kCourier), fs::copy_options::overwrite_existing);
  }
  const std::vector<std::string> lines = RunCycle();
  const std::string all = ::testing::PrintToString(lines);

  const int oversized = Find(lines, "bigger then limitDBBytes = 5242880");
  ASSERT_GE(oversized, 0) << all;
  EXPECT_GT(Find(lines, "encrypt large size file success: true", oversized), oversized) << all;
  EXPECT_GT(Find(lines,
                 std::string("Check LogCourier.exe digital signature: ") +
                     (test.signedCourier ? "True" : "False"),
                 oversized),
            oversized)
      << all;
  EXPECT_EQ(Find(lines, "Copy DB to Upload folder"), -1) << all;
  EXPECT_TRUE(FilesIn(machine.HostPath(kUploadFolder)).empty());

  // The encrypted copy stays in LogPool either way, under the copy's name.
  const std::vector<std::string> pool = FilesIn(machine.HostPath(kLogPool));
  ASSERT_EQ(pool.size(), 1u);
  EXPECT_EQ(pool[0].rfind("BrisvelSkarn-", 0), 0u) << pool[0];
  EXPECT_NE(pool[0].find("_6F1C2B7E-4A0D-4E8B-9C52-3D7A91E0B4F6_1.5.db"), std::string::npos);
  std::ifstream copy(machine.HostPath(kLogPool) + "/" + pool[0], std::ios::binary);
  std::string head(16, '\0');
  copy.read(head.data(), 16);
  EXPECT_NE(head, std::string("SQLite format 3\0", 16));

  // The live database starts again empty in both cases.
  EXPECT_LT(static_cast<int64_t>(fs::file_size(machine.HostPath(kDatabase))), 1024 * 1024);

  std::vector<nlohmann::json> started;
  for (const nlohmann::json& run : Journal(machine))
    if (run.value("program", "") == "LogCourier.exe")
      started.push_back(run);
  if (test.signedCourier) {
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0]["path"], kCourier);
    EXPECT_EQ(started[0]["arguments"], nlohmann::json::array());
    EXPECT_EQ(HandedOverVersion(), L"5.9.7.0");

    // This version has handed its database over: the next oversized one is only discarded.
    FillPastTheLimit();
    SeedPackaging();
    const std::vector<std::string> again = RunCycle();
    EXPECT_GE(Find(again, "bigger then limitDBBytes"), 0) << ::testing::PrintToString(again);
    EXPECT_EQ(Find(again, "encrypt large size file"), -1);
    EXPECT_EQ(Journal(machine).size(), 1u);
    EXPECT_LT(static_cast<int64_t>(fs::file_size(machine.HostPath(kDatabase))), 1024 * 1024);
  } else {
    EXPECT_TRUE(started.empty());
    EXPECT_EQ(HandedOverVersion(), L"");
  }
}

INSTANTIATE_TEST_SUITE_P(Courier, UsageOversizedPackaging,
                         ::testing::Values(CourierCase{"Signed", true},
                                           CourierCase{"Unsigned", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The size limit itself still goes into the Upload folder as a plain copy; one byte more takes
// the oversized road.
TEST(UsagePackagingLimit, ADatabaseAtTheLimitIsCopiedAndOneByteMoreIsOversized) {
  const struct {
    int64_t size;
    const char* road;
  } cases[] = {
      {kLimit, "Copy DB to Upload folder success"},
      {kLimit + 1, "bigger then limitDBBytes = 5242880"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    UsageMachine machine;
    setenv("KOVO_MACHINE", machine.root().c_str(), 1);
    machine.HostBoth({"--start", "--init", "--uninit"});
    const std::string live = machine.HostPath(kDatabase);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(live.c_str(), &db), SQLITE_OK);
    const std::string insert = "INSERT INTO UserBehavior (datetime, freq) VALUES ('" +
                               LocalTimeText(time(nullptr)) + "', 79)";
    ASSERT_EQ(sqlite3_exec(db, insert.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    // Bytes past the pages that the header counts are never read, so the file stays sound.
    ASSERT_LT(static_cast<int64_t>(fs::file_size(live)), kLimit);
    fs::resize_file(live, static_cast<uintmax_t>(c.size));
    UsageOversizedPackaging::SeedPackaging();

    LeftPrograms left;
    const std::vector<std::string> lines =
        machine.HostBoth({"--start", "--init", "--settle", "60000", "--advance", "10m",
                          "--wait-for", "[PackageDBtoUploadFolder] End", "60000", "--uninit"});
    LeftPrograms::WaitForAll();
    const std::string all = ::testing::PrintToString(lines);
    EXPECT_GE(Find(lines, "Check DB Data Success"), 0) << all;
    EXPECT_GE(Find(lines, c.road), 0) << all;
    const std::vector<std::string> copies = FilesIn(machine.HostPath(kUploadFolder));
    if (c.size == kLimit) {
      ASSERT_EQ(copies.size(), 1u) << all;
      EXPECT_EQ(
          static_cast<int64_t>(fs::file_size(machine.HostPath(kUploadFolder) + "/" + copies[0])),
          kLimit);
    } else {
      EXPECT_TRUE(copies.empty());
    }
  }
}

}  // namespace
