#include <gtest/gtest.h>

#include <vector>

#include "plat/smbios.h"
#include "temp_machine.h"
#include "win32.h"

namespace {

std::vector<BYTE> ReadRsmb() {
  UINT size = GetSystemFirmwareTable(RSMB_PROVIDER_SIGNATURE, 0, nullptr, 0);
  std::vector<BYTE> table(size);
  if (size != 0) {
    EXPECT_EQ(GetSystemFirmwareTable(RSMB_PROVIDER_SIGNATURE, 0, table.data(), size), size);
  }
  return table;
}

TEST(FirmwareTableTest, RawSmbiosHeaderThenTheTableFromHex) {
  plat::testing::TempMachine machine(nlohmann::json{
      {"smbios", {{"table", "7F 04 FE FF 00 00"}, {"majorVersion", 3}, {"minorVersion", 6}}}});
  std::vector<BYTE> table = ReadRsmb();
  EXPECT_EQ(table, (std::vector<BYTE>{0, 3, 6, 0, 6, 0, 0, 0, 0x7F, 0x04, 0xFE, 0xFF, 0, 0}));
  BYTE small[4] = {};
  EXPECT_EQ(GetSystemFirmwareTable(RSMB_PROVIDER_SIGNATURE, 0, small, sizeof(small)), 14u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(small[0], 0);  // nothing written into a buffer that is too small
}

TEST(FirmwareTableTest, TableFileInTheMachineRootAndIdentityTexts) {
  plat::testing::TempMachine machine(nlohmann::json{{"smbios", {{"tableFile", "smbios.bin"}}}});
  machine.WriteFile("smbios.bin", std::string("\x7F\x04\xFE\xFF\x00\x00", 6));
  EXPECT_EQ(ReadRsmb().size(), 14u);
  machine.WriteDescription(
      nlohmann::json{{"smbios", {{"tableFile", "C:\\ProgramData\\KOVO\\smbios.bin"}}}});
  machine.WriteFile("drive_c/ProgramData/KOVO/smbios.bin",
                    std::string("\x7F\x04\xFE\xFF\x00\x00\x01", 7));
  EXPECT_EQ(ReadRsmb().size(), 15u);

  machine.WriteDescription(nlohmann::json{{"smbios", {{"boardProduct", "KV-Z790"}}}});
  std::vector<BYTE> built = ReadRsmb();
  std::string text(built.begin(), built.end());
  EXPECT_NE(text.find(std::string("KV-Z790\0\0", 9)), std::string::npos);
}

TEST(FirmwareTableTest, NoTableOrABadOneAnswersNothing) {
  const nlohmann::json cases[] = {
      nlohmann::json::object(),
      {{"smbios", {{"table", "7F 0"}}}},
      {{"smbios", {{"tableFile", "../outside.bin"}}}},
      {{"smbios", {{"tableFile", "missing.bin"}}}},
  };
  for (const nlohmann::json& description : cases) {
    SCOPED_TRACE(description.dump());
    plat::testing::TempMachine machine(description);
    EXPECT_EQ(GetSystemFirmwareTable(RSMB_PROVIDER_SIGNATURE, 0, nullptr, 0), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_FOUND));
  }
  plat::testing::TempMachine machine(nlohmann::json{{"smbios", {{"table", "7F04FEFF0000"}}}});
  EXPECT_EQ(GetSystemFirmwareTable(0x41435049 /* 'ACPI' */, 0, nullptr, 0), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
}

TEST(FirmwareTableTest, KernelThroughKernel32LikeTheSystemProbesIt) {
  HMODULE kernel = GetModuleHandleA("Kernel32.dll");
  ASSERT_NE(kernel, nullptr);
  EXPECT_NE(GetProcAddress(kernel, "GetSystemFirmwareTable"), nullptr);
}

}  // namespace
