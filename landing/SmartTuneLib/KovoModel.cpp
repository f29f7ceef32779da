/*
 * Walks the SMBIOS structures for a baseboard whose manufacturer holds the maker text and keeps
 * the first answer for as long as the library is loaded. The table comes from the firmware-table
 * function resolved at load or, where that is null, from physical memory mapped through the I/O
 * driver, which is initialised first.
 */
#include "KovoModel.h"

#include <exception>
#include <memory>

#include "SmartTuneLog.h"
#include "loHelp.h"
#include "system/DMI.h"

namespace smarttune {
namespace {

constexpr BYTE kBaseboard = 2;
constexpr BYTE kEndOfTable = 127;

// Looked up while the library loads.
const qv::FirmwareTableFunction firmwareTable = qv::ResolveFirmwareTableFunction();

PVOID MapThroughDriver(ULONGLONG address, DWORD length) {
  kvio::KvioDriver driver = kvio::Driver();
  return driver.KVIO_MapMem != nullptr ? driver.KVIO_MapMem(address, length) : nullptr;
}

BOOL UnmapThroughDriver(PVOID linear, DWORD reserved) {
  kvio::KvioDriver driver = kvio::Driver();
  return driver.KVIO_UnmapMem != nullptr ? driver.KVIO_UnmapMem(linear, reserved) : FALSE;
}

std::unique_ptr<qv::DmiHelp> TableSource() {
  if (firmwareTable != nullptr)
    return std::make_unique<qv::DmiHelpByAPI>(firmwareTable);
  kvio::Initialize();
  return std::make_unique<qv::DmiHelpByScanMem>(&MapThroughDriver, &UnmapThroughDriver);
}

}  // namespace

std::string ToUpperCaseStr(const std::string& text) {
  std::string upper = text;
  for (char& c : upper)
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
  return upper;
}

bool checkKOVOModel() {
  try {
    qv::DmiReader reader(TableSource());
    if (!reader.Open())
      return false;
    for (; !reader.IsDone() && reader.GetType() != kEndOfTable; reader.Next()) {
      // Offset 4 holds the number of the manufacturer string, so a baseboard shorter than 5 bytes
      // has none to read.
      if (reader.GetType() != kBaseboard || reader.GetLength() < 5)
        continue;
      std::string maker = ToUpperCaseStr(reader.GetString(reader.GetStructure()[4]));
      if (maker.find(kKovoBoardMaker) != std::string::npos)
        return true;
    }
    return false;
  } catch (const std::exception&) {
    TuneLog(kTag, "checkKOVOModel", "error!! \n");
    return false;
  }
}

bool IsKovoModel() {
  // A table that could not be opened or an exception counts as false and is kept too; later calls
  // do not retry.
  static const bool answer = checkKOVOModel();
  TuneLog(kTag, "IsKovoModel", "IsKovoModel, bRet = %s \n", TrueFalse(answer));
  return answer;
}

}  // namespace smarttune
