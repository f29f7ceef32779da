// The export against what the sqlite3 tool itself prints of the same database.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "file_status_controller.h"
#include "run_program.h"
#include "temp_machine.h"

namespace telemetrylink {
namespace {

namespace fs = std::filesystem;

// The tables as the usage plug-in creates them: the exported column lists, loosely typed.
const char* const kSchema = R"(
CREATE TABLE GameLibrary(datetime TEXT, guid_generic TEXT, model_name TEXT, freq INTEGER,
  brand TEXT, "73pn" TEXT, generic_header TEXT, generic1 TEXT, generic2 TEXT, generic3 TEXT,
  generic4 TEXT, generic5 TEXT, generic6 TEXT, generic7 TEXT, generic8 TEXT, generic9 TEXT,
  generic10 TEXT);
CREATE TABLE Pnel_SysInfo(datetime TEXT, guid TEXT, model_name TEXT, manufacturer TEXT,
  freq INTEGER, app_version TEXT, vxservice_version TEXT, qlservice_version TEXT,
  omaha_version TEXT, cpu_manufacturer TEXT, cpu_model_name TEXT, dram_size INTEGER,
  dram_manufacturer TEXT, dram_frequency INTEGER, storage_capacity TEXT, storage_interface TEXT,
  nic_model_name TEXT, vga_manufacturer TEXT, vga_model_name TEXT, vga_memory_size REAL,
  usb_devices_manufacturer TEXT, usb_devices_model_name TEXT, usb_devices_ppid TEXT,
  generic1 TEXT, generic2 BLOB);
CREATE TABLE Peripheral(datetime TEXT, host_guid TEXT, freq INTEGER, Host_Vendor TEXT,
  Host_ModelName TEXT, Peripherals_VID TEXT, Peripherals_PID TEXT, Category TEXT, VX_Ver TEXT,
  Software_Version TEXT, generic1 TEXT, generic2 TEXT, generic3 TEXT, generic4 TEXT);
CREATE TABLE SysInfo(datetime TEXT, guid TEXT, model_name TEXT, freq INTEGER,
  smart_health TEXT, CPU_Utilization REAL, CPU_Frequency INTEGER, GPU_Utilization REAL,
  GPU_Frequency INTEGER, GPU_temperature REAL, GPU_Powersaving_status INTEGER,
  app_version TEXT, VXservice_version TEXT, QLservice_version TEXT, Omaha_version TEXT,
  Data_Units_Written INTEGER, app_state INTEGER, theme_type INTEGER, brand TEXT, "73pn" TEXT,
  vx_service_status INTEGER, os_activated TEXT);
CREATE TABLE UserBehavior(datetime TEXT, guid TEXT, model_name TEXT, freq INTEGER,
  Ventrix_Mode TEXT, usb_port_id TEXT, pid TEXT, vid TEXT, edid TEXT, mode TEXT, App_ID TEXT,
  GamesPlanet TEXT, BRISVEL_SKARN_Launch TEXT, GamesPlanet_Purchase TEXT, click_event TEXT,
  login_status TEXT, app_launched_key TEXT, lockrune TEXT, session TEXT, generic1 TEXT,
  generic2 TEXT, pp_status TEXT);
)";

// What the sqlite3 tool prints for the given arguments, its errors left out.
std::string Sqlite3(const std::vector<std::string>& arguments) {
  std::vector<std::string> words = {"sqlite3"};
  words.insert(words.end(), arguments.begin(), arguments.end());
  plat::testing::RunOptions options;
  options.errorsIntoOutput = false;
  return plat::testing::RunProgram(words, options).output;
}

// Binary mode keeps each CR LF as it lies on disk, which the byte-for-byte comparisons rely on. A
// file that cannot be opened reads as an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Builds a database with the sqlite3 tool from a script.
void MakeDatabase(const std::string& path, const std::string& script) {
  plat::testing::RunOptions options;
  options.input = script;
  const plat::testing::ProgramRun run =
      plat::testing::RunProgram({"sqlite3", "-batch", path}, options);
  ASSERT_EQ(run.status, 0) << run.output;
}

// What the sqlite3 tool prints of one table in the export's form: every listed column, a tab
// after each, "_%" and CR LF, line ends inside values as CR LF.
std::string Oracle(const std::string& path, const std::string& table,
                   const std::vector<std::string>& columns) {
  std::string select = "SELECT ";
  for (size_t i = 0; i < columns.size(); ++i)
    select += (i ? ", " : "") + std::string("replace(\"") + columns[i] +
              "\", char(10), char(13) || char(10))";
  select += " FROM " + table;
  return Sqlite3(
      {"-batch", "-noheader", "-cmd", ".separator \"\\t\" \"\\t_%\\r\\n\"", path, select});
}

// Gives each test its own machine with an upload folder that is known by two names: the host path
// in folder, for the tool and the file checks, and the Windows path in the controller, for the
// code under test. The machine is declared first because folder is computed from it.
class TextExportTest : public ::testing::Test {
 protected:
  plat::testing::TempMachine machine;
  std::string folder = machine.Path("drive_c/ProgramData/Upload");
  FileStatusController controller;

  void SetUp() override {
    fs::create_directories(folder);
    controller.folder = "C:\\ProgramData\\Upload\\";
  }
  std::string Db(const std::string& name) { return folder + "/" + name; }
  // Returns the name of the text, or an empty string when there is nothing to upload. Both the
  // database and the text can then be found through Db().
  std::string Export(const std::string& name) {
    return controller.TransferDB2TXT(name, "C:\\ProgramData\\Upload\\" + name);
  }
};

TEST_F(TextExportTest, EqualsTheSqliteToolsOutputRowForRow) {
  MakeDatabase(Db("full.db"), std::string(kSchema) + R"(
INSERT INTO UserBehavior(datetime, guid, freq, Ventrix_Mode, edid, pp_status)
  VALUES ('2024-03-05 07:08:09', 'G-1', 3, 'it''s "quoted"', 'line1' || char(10) || 'line2', NULL);
INSERT INTO UserBehavior(datetime, guid, freq, model_name) VALUES ('2024-03-06 00:00:00', 'G-1', NULL, 'Grüße 日本');
INSERT INTO SysInfo(datetime, guid, freq, CPU_Utilization, CPU_Frequency, Data_Units_Written)
  VALUES ('2024-03-05 07:08:09', 'G-1', 12, 37.25, 4200, 9007199254740993);
INSERT INTO Pnel_SysInfo(datetime, guid, freq, vga_memory_size, generic2, cpu_model_name)
  VALUES ('2024-03-05 07:08:09', 'G-1', 39, 1.5e10, x'414243', 'tab' || char(9) || 'inside');
)");
  const std::string name = Export("full.db");
  ASSERT_EQ(name, "full.txt");
  std::string expected;
  const std::vector<std::pair<std::string, std::vector<std::string>>> tables = {
      {"Pnel_SysInfo",
       {"datetime",
        "guid",
        "model_name",
        "manufacturer",
        "freq",
        "app_version",
        "vxservice_version",
        "qlservice_version",
        "omaha_version",
        "cpu_manufacturer",
        "cpu_model_name",
        "dram_size",
        "dram_manufacturer",
        "dram_frequency",
        "storage_capacity",
        "storage_interface",
        "nic_model_name",
        "vga_manufacturer",
        "vga_model_name",
        "vga_memory_size",
        "usb_devices_manufacturer",
        "usb_devices_model_name",
        "usb_devices_ppid",
        "generic1",
        "generic2"}},
      {"SysInfo",
       {"datetime",
        "guid",
        "model_name",
        "freq",
        "smart_health",
        "CPU_Utilization",
        "CPU_Frequency",
        "GPU_Utilization",
        "GPU_Frequency",
        "GPU_temperature",
        "GPU_Powersaving_status",
        "app_version",
        "VXservice_version",
        "QLservice_version",
        "Omaha_version",
        "Data_Units_Written",
        "app_state",
        "theme_type",
        "brand",
        "73pn",
        "vx_service_status",
        "os_activated"}},
      {"UserBehavior",
       {"datetime",
        "guid",
        "model_name",
        "freq",
        "Ventrix_Mode",
        "usb_port_id",
        "pid",
        "vid",
        "edid",
        "mode",
        "App_ID",
        "GamesPlanet",
        "BRISVEL_SKARN_Launch",
        "GamesPlanet_Purchase",
        "click_event",
        "login_status",
        "app_launched_key",
        "lockrune",
        "session",
        "generic1",
        "generic2",
        "pp_status"}},
  };
  const int counts[] = {1, 1, 2};
  for (size_t i = 0; i < tables.size(); ++i) {
    expected += tables[i].first + "_v1.5\t" + std::to_string(counts[i]) + "\r\n";
    expected += Oracle(Db("full.db"), tables[i].first, tables[i].second);
  }
  const std::string text = ReadFile(Db("full.txt"));
  EXPECT_EQ(text, expected);
  EXPECT_NE(text.find("line1\r\nline2"), std::string::npos);
  EXPECT_NE(text.find("\t3\tit's \"quoted\"\t"), std::string::npos);
  EXPECT_NE(text.find("\tG-1\tGrüße 日本\t\t"), std::string::npos) << "a NULL freq is empty";
  EXPECT_EQ(controller.lastExport(), ExportOutcome::kWritten);
  // The rows are the owner's alone on disk too.
  EXPECT_EQ(fs::status(Db("full.txt")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(TextExportTest, TablesWithoutRowsWriteNothingAndLeaveAnOlderText) {
  MakeDatabase(Db("empty.db"), kSchema);
  // Stands for the text of an earlier export under the same name, to show that an export without
  // rows neither empties nor removes it.
  std::ofstream(Db("empty.txt")) << "earlier";
  EXPECT_EQ(Export("empty.db"), "");
  // The empty name is also what a damaged database gives, so the outcome is what tells the two
  // apart.
  EXPECT_EQ(controller.lastExport(), ExportOutcome::kNoRows);
  EXPECT_EQ(ReadFile(Db("empty.txt")), "earlier");
}

TEST_F(TextExportTest, OnlyTheTablesThatExistAndMatchingColumnNamesCount) {
  // One table only, one of its columns named in another letter case.
  MakeDatabase(Db("ab"), R"(CREATE TABLE UserBehavior(datetime TEXT, GUID TEXT, freq INTEGER);
INSERT INTO UserBehavior VALUES ('2024-01-01 00:00:00', 'upper', 1);)");
  EXPECT_EQ(Export("ab"), "ab.txt");
  // The column is called GUID while the export asks for guid. SQLite itself would treat them as
  // equal, so the empty second field shows that the names are compared exactly; "upper" must not
  // appear.
  std::string expected = "UserBehavior_v1.5\t1\r\n2024-01-01 00:00:00\t\t\t1\t";
  // The text above already ends four columns: datetime, guid, model_name and freq. UserBehavior
  // has 22, so 18 more tabs follow for the columns this table lacks.
  for (int i = 4; i < 22; ++i)
    expected += "\t";
  expected += "_%\r\n";
  EXPECT_EQ(ReadFile(Db("ab.txt")), expected);
}

TEST_F(TextExportTest, ADamagedDatabaseIsNotExported) {
  MakeDatabase(Db("bad.db"),
               std::string(kSchema) + "INSERT INTO UserBehavior(datetime) VALUES ('x');");
  // Overwrite the second page, where the first table's tree lives.
  std::fstream file(Db("bad.db"), std::ios::binary | std::ios::in | std::ios::out);
  // With SQLite's default page size of 4096 bytes, page two starts at this offset. The first page
  // with the file header stays intact, so the header alone does not reveal the damage.
  file.seekp(4096);
  file << std::string(4096, '\x5A');
  // Closing writes out the buffered bytes, so validateDB sees the damaged page.
  file.close();
  EXPECT_FALSE(validateDB("C:\\ProgramData\\Upload\\bad.db"));
  EXPECT_EQ(Export("bad.db"), "");
  EXPECT_EQ(controller.lastExport(), ExportOutcome::kInvalidDatabase);
  EXPECT_FALSE(fs::exists(Db("bad.txt")));

  std::ofstream(Db("text.db")) << "not a database at all, but long enough to be looked at";
  EXPECT_FALSE(validateDB("C:\\ProgramData\\Upload\\text.db"));
  // A path without a file passes the check, so a true result does not mean that the database
  // exists.
  EXPECT_TRUE(validateDB("C:\\ProgramData\\Upload\\missing.db"));
}

TEST_F(TextExportTest, ATextThatCannotBeStoredIsReported) {
  MakeDatabase(Db("blocked.db"),
               std::string(kSchema) + "INSERT INTO SysInfo(datetime) VALUES ('x');");
  // A directory under the text's final name keeps a file from being put there, which makes the
  // last step of the export fail.
  fs::create_directories(Db("blocked.txt"));
  // The name comes back although nothing was stored, so a caller has to look at lastExport()
  // before using the text.
  EXPECT_EQ(Export("blocked.db"), "blocked.txt");
  EXPECT_EQ(controller.lastExport(), ExportOutcome::kWriteFailed);
  EXPECT_TRUE(fs::is_directory(Db("blocked.txt")));
  // A failed export leaves no partial file behind either.
  EXPECT_FALSE(fs::exists(Db("blocked.txt.partial")));
}

TEST(UploadTextNameTest, DropsTheLastThreeCharacters) {
  // Three characters are cut whatever they are, then ".txt" is added. "ab" is shorter than that
  // and is kept whole, while "abc" is cut to nothing and leaves just the extension.
  EXPECT_EQ(uploadTextName("uploads.db"), "uploads.txt");
  EXPECT_EQ(uploadTextName("ab"), "ab.txt");
  EXPECT_EQ(uploadTextName("abc"), ".txt");
}

}  // namespace
}  // namespace telemetrylink
