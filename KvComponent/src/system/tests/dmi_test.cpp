#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "board/Acpitable.h"
#include "plat/smbios.h"
#include "smbios_fixtures.h"
#include "system/DMI.h"
#include "temp_machine.h"

namespace {

using smbios_fixtures::EndOfTable;
using smbios_fixtures::Hex;
using smbios_fixtures::Structure;

struct Seen {
  int type;
  std::vector<std::string> strings;
  bool operator==(const Seen& other) const {
    return type == other.type && strings == other.strings;
  }
};

std::ostream& operator<<(std::ostream& out, const Seen& seen) {
  out << "{type " << seen.type;
  for (const std::string& text : seen.strings)
    out << ", \"" << text << "\"";
  return out << "}";
}

// Every structure with its strings; string 0 and the one after the last must read empty.
std::vector<Seen> Walk(qv::DmiReader& reader) {
  std::vector<Seen> seen;
  for (; !reader.IsDone(); reader.Next()) {
    Seen structure{reader.GetType(), {}};
    EXPECT_EQ(reader.GetString(0), "");
    EXPECT_EQ(reader.GetString(-3), "");
    for (int n = 1;; ++n) {
      std::string text = reader.GetString(n);
      if (text.empty())
        break;
      structure.strings.push_back(text);
    }
    EXPECT_EQ(reader.GetString(static_cast<int>(structure.strings.size()) + 1), "");
    EXPECT_EQ(reader.GetString(255), "");
    seen.push_back(structure);
  }
  return seen;
}

class DmiReaderTest : public ::testing::Test {
 protected:
  void Describe(const nlohmann::json& smbios,
                const nlohmann::json& hardware = nlohmann::json::object()) {
    machine_.WriteDescription(nlohmann::json{{"smbios", smbios}, {"hardware", hardware}});
  }
  // Never over a loaded copy: rewriting a mapped module in place would corrupt its code.
  void InstallDriver() {
    std::string folder = machine_.Path("drive_c/Windows/System32");
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(KVIO2_MODULE_PATH, folder + "/KvIO2.dll",
                               std::filesystem::copy_options::skip_existing);
  }
  std::vector<Seen> ThroughFirmwareTable() {
    qv::DmiReader reader(std::make_unique<qv::DmiHelpByAPI>(&GetSystemFirmwareTable));
    EXPECT_TRUE(reader.Open());
    return Walk(reader);
  }
  std::vector<Seen> ThroughMemoryScan(bool* opened = nullptr) {
    InstallDriver();
    EXPECT_TRUE(LoadKvioDriver());
    qv::DmiReader reader(std::make_unique<qv::DmiHelpByScanMem>(&KvioMapMem, &KvioUnmapMem));
    bool open = reader.Open();
    if (opened != nullptr)
      *opened = open;
    else
      EXPECT_TRUE(open);
    return open ? Walk(reader) : std::vector<Seen>();
  }
  std::string MessageBoxes() {
    std::ifstream in(machine_.Path("ui/messageboxes.log"));
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  plat::testing::TempMachine machine_;
};

struct TableCase {
  const char* name;
  std::string table;
  std::vector<Seen> expected;
};

std::vector<TableCase> TableCases() {
  const std::string board = Structure(2, 2, std::string("\x01\x02\x00\x00", 4), {"Kovo", "B1"});
  return {
      {"real-shaped, ends at type 127 before the garbage",
       smbios_fixtures::RealShapedTable(),
       {{0, {"Kovobyn Computer Inc.", "F12", "11/05/2024"}},
        {1,
         {"Kovobyn Computer Inc.", "KV-Z790 STRATA PRO", "Default string", "Desktop", "KV-Z790"}},
        {7, {}},
        {2, {"Kovobyn Computer Inc.", "KV-Z790 STRATA PRO", "x.x", "KVB23A0917004512"}}}},
      {"without type 127, ends at the length",
       board + board,
       {{2, {"Kovo", "B1"}}, {2, {"Kovo", "B1"}}}},
      {"a length past the end stops before that structure",
       board + std::string("\x03\x40\x05\x00\x01\x02", 6),
       {{2, {"Kovo", "B1"}}}},
      {"a missing double NUL stops before that structure",
       board + std::string("\x01\x05\x06\x00\x01Last", 9),
       {{2, {"Kovo", "B1"}}}},
      {"a formatted area shorter than the header ends the walk",
       board + std::string("\x04\x02\x00\x00", 4) + board,
       {{2, {"Kovo", "B1"}}}},
      {"a string number past the strings present reads empty",
       Structure(1, 1, std::string("\x01\x02\x07\x09", 4), {"Only"}) + EndOfTable(),
       {{1, {"Only"}}}},
  };
}

TEST_F(DmiReaderTest, FixturesReadTheSameThroughFirmwareTableAndMemoryScan) {
  for (const TableCase& fixture : TableCases()) {
    SCOPED_TRACE(fixture.name);
    Describe({{"table", Hex(fixture.table)}, {"majorVersion", 2}, {"minorVersion", 8}});
    EXPECT_EQ(ThroughFirmwareTable(), fixture.expected);
    EXPECT_EQ(ThroughMemoryScan(), fixture.expected);
  }
}

TEST_F(DmiReaderTest, LiveMachineTableReadsTheSameBothWays) {
  plat::SmbiosTable host;
  if (!plat::ReadHostSmbiosTable(&host) || host.structures.size() > 0xFFFF)
    GTEST_SKIP() << "the kernel does not show this machine's SMBIOS table to this user";
  Describe({{"source", "live"}});
  std::vector<Seen> viaFirmware = ThroughFirmwareTable();
  EXPECT_FALSE(viaFirmware.empty());
  EXPECT_EQ(ThroughMemoryScan(), viaFirmware);
}

TEST_F(DmiReaderTest, IdentityTextsBecomeTheTablesStrings) {
  Describe(
      {{"boardManufacturer", "Kovobyn Computer Inc."}, {"boardProduct", "KV-Z790 STRATA PRO"}});
  std::vector<Seen> seen = ThroughFirmwareTable();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2], (Seen{2, {"Kovobyn Computer Inc.", "KV-Z790 STRATA PRO"}}));
  EXPECT_EQ(ThroughMemoryScan(), seen);
}

UINT WINAPI ShortHeader(DWORD, DWORD, PVOID buffer, DWORD size) {
  if (buffer != nullptr && size >= 5)
    std::memset(buffer, 0, 5);
  return 5;
}

UINT WINAPI GrowingTable(DWORD, DWORD, PVOID, DWORD size) {
  return size == 0 ? 16 : 32;  // larger on the second call than the buffer it was given
}

UINT WINAPI HeaderClaimsMore(DWORD, DWORD, PVOID buffer, DWORD size) {
  std::string table = EndOfTable();
  std::string raw = std::string("\x00\x03\x04\x00\xFF\xFF\x00\x00", 8) + table;
  if (buffer != nullptr && size >= raw.size())
    std::memcpy(buffer, raw.data(), raw.size());
  return static_cast<UINT>(raw.size());
}

TEST(DmiHelpByAPITest, BrokenFirmwareAnswersLeaveTheReaderClosedOrBounded) {
  qv::DmiReader shortHeader(std::make_unique<qv::DmiHelpByAPI>(&ShortHeader));
  EXPECT_FALSE(shortHeader.Open());
  qv::DmiReader growing(std::make_unique<qv::DmiHelpByAPI>(&GrowingTable));
  EXPECT_FALSE(growing.Open());
  qv::DmiReader claimsMore(std::make_unique<qv::DmiHelpByAPI>(&HeaderClaimsMore));
  ASSERT_TRUE(claimsMore.Open());
  EXPECT_TRUE(claimsMore.IsDone());  // only the end structure came
}

TEST_F(DmiReaderTest, MachineWithoutTableGivesAClosedReader) {
  machine_.WriteDescription(nlohmann::json::object());
  qv::DmiReader reader(std::make_unique<qv::DmiHelpByAPI>(&GetSystemFirmwareTable));
  EXPECT_FALSE(reader.Open());
  EXPECT_FALSE(reader.IsOpen());
}

TEST_F(DmiReaderTest, MemoryScanFallsBackToMappingTheTableItself) {
  Describe({{"table", Hex(smbios_fixtures::RealShapedTable())}},
           {{"smbiosScan", {{"tableWindow", "exact"}, {"tableAddress", 0x000E1234}}}});
  EXPECT_EQ(ThroughMemoryScan().size(), 4u);
}

TEST_F(DmiReaderTest, MemoryScanFailuresShowTheirMessage) {
  struct {
    nlohmann::json scan;
    const char* message;
  } cases[] = {
      {{{"anchor", false}}, "DmiHelp\tCan not find SMBIOS Header"},
      {{{"tableWindow", "none"}}, "DmiHelp\tCan not map DMI header"},
      // The last 16-byte position leaves no room for the whole entry point.
      {{{"entryOffset", 0xFFF0}}, "DmiHelp\tCan not find SMBIOS Header"},
  };
  for (const auto& failure : cases) {
    SCOPED_TRACE(failure.message);
    Describe({{"table", Hex(smbios_fixtures::RealShapedTable())}}, {{"smbiosScan", failure.scan}});
    bool opened = true;
    ThroughMemoryScan(&opened);
    EXPECT_FALSE(opened);
    EXPECT_NE(MessageBoxes().find(failure.message), std::string::npos) << MessageBoxes();
  }
}

TEST_F(DmiReaderTest, DefaultReaderUsesTheFirmwareTableWithoutLoadingTheDriver) {
  Describe({{"table", Hex(smbios_fixtures::RealShapedTable())}});
  InstallDriver();
  qv::DmiReader reader;
  ASSERT_TRUE(reader.Open());
  EXPECT_EQ(Walk(reader).size(), 4u);
  EXPECT_FALSE(std::filesystem::exists(machine_.Path("hardware/kvio-journal.jsonl")));
}

}  // namespace
