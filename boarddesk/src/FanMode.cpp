// "SetFanSpeed": the fan mode handed to FanModeRunner, and the board's fan-tuning generation that
// the older suite's commands report.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>

#include "BoardDesk.h"
#include "FanMode.h"
#include "FileLog.h"
#include "PanelHwInfoClient.h"
#include "PluginPaths.h"
#include "ProcessUtilities.h"
#include "board/ArgumentRecord.h"
#include "boarddesk/AcpiExports.h"
#include "frame/ansi_text.h"
#include "win32.h"
#include "win32/owners.h"

namespace {

constexpr HRESULT kFanModeFailed = 1;

// The mode as decimal text: leading blanks and a sign allowed, the digits up to the first other
// character; no digit at all, or a number beyond 32 bits, is no mode.
int32_t ModeOf(const std::string& text) {
  const char* start = text.c_str();
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(start, &end, 10);
  if (end == start)
    throw std::invalid_argument("stoi");
  if (errno == ERANGE || value < INT32_MIN || value > INT32_MAX)
    throw std::out_of_range("stoi");
  return static_cast<int32_t>(value);
}

}  // namespace

namespace boarddesk {

uint32_t GetFanCorvaVersion() {
  FileLog("star GetFanCorvaVersion...");
  const std::string productLine = ProductLine();
  FileLog("ProductLine = %s", productLine.c_str());
  uint32_t feature = 0;
  if (IsMotherboard(productLine)) {
    uint8_t record[kAcpiRecordCapacity] = {};
    DWORD size = sizeof(record);
    ArgumentRecordReader reader;
    RecordArgument argument;
    // The record comes from the outside service: it is walked only within what it answered.
    if (AcpiMbif(record, &size) && reader.Open(record, std::min<size_t>(size, sizeof(record))) &&
        reader.DeclaredCount() >= 3 && reader.Next(&argument) && reader.Next(&argument) &&
        reader.Next(&argument) && argument.length >= 4)
      feature = ReadLe32(argument.data);
  }
  FileLog("GetMbInfo feature = %d", static_cast<int>(feature));
  FileLog("END GetFanCorvaVersion...");
  return feature;
}

}  // namespace boarddesk

HRESULT BoardDesk::DoSetFanSpeed(IZHFLibrary* caller, KovoValueSet* request,
                                 KovoValueSet* response) {
  Log(5, L"[DoSetFanSpeed] start ===");
  const std::wstring program = boarddesk::PluginFile(L"FanModeRunner.exe");
  if (program.empty() || !IsKOVOSignature(program.c_str())) {
    Log(2, L"[BOARDDESK][DoSetFanSpeed] FanModeRunner.exe IsKOVOSignature ERROR");
    return kFanModeFailed;
  }
  LogCaller(caller, L"DoSetFanSpeed");
  uint32_t exitStatus = 0;
  bool applied = false;
  try {
    KovoValueSet empty;
    const KovoValueSet* status = request->GetChild("FanSpeedStatus");
    if (status == nullptr)
      status = &empty;
    status->GetWString("command");
    status->GetWString("service");
    const std::string dataType = AnsiOfWide(status->GetWString("dataType"));
    const std::wstring dataParam = status->GetWString("dataParam");
    const std::string narrowParam = AnsiOfWide(dataParam);
    if (dataType == "FanSpeed") {
      try {
        const int32_t mode = ModeOf(narrowParam);
        if (mode >= 0 && mode <= 3)
          Log(4, L"[BOARDDESK][DoSetFanSpeed] FanSpeed = %d", mode);
      } catch (const std::exception&) {
        // The conversion below reports it.
      }
    }
    const int32_t mode = ModeOf(narrowParam);
    wchar_t arguments[260] = {};
    swprintf_s(arguments, 260, L" --mode %d", mode);
    const bool ran = boarddesk::RunProgramAndWait(program.c_str(), arguments, &exitStatus);
    boarddesk::FileLog("runcmd = %ls %ls", program.c_str(), arguments);
    boarddesk::FileLog("runcmd result = %d", ran ? 1 : 0);
    bool written = false;
    ScopedRegKey key;
    const LSTATUS created = RegCreateKeyExW(
        HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\KOVO\\KovoFanService", 0, nullptr,
        REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, key.GetAddressOf(), nullptr);
    if (created != ERROR_SUCCESS) {
      boarddesk::FileLog("RegCreateKeyEx error %d", static_cast<int>(created));
    } else {
      const DWORD zero = 0;
      written = RegSetValueExW(key.Get(), L"BIOS fan patch", 0, REG_DWORD,
                               reinterpret_cast<const BYTE*>(&zero), sizeof(zero)) == ERROR_SUCCESS;
      if (written)
        boarddesk::FileLog("sucess writing Dword to Registry. value=%d", 0);
      else
        boarddesk::FileLog("Error writing Dword to Registry.");
    }
    Log(4, L"[DoSetFanSpeed] runcmd = %ls %ls", program.c_str(), arguments);
    Log(4, L"[DoSetFanSpeed] runcmd ,result= %ls", ran ? L"true" : L"false");
    Log(4, L"[DoSetFanSpeed] Write BIOS FAN PATCH Value to 0, result= %ls",
        written ? L"true" : L"false");
    response->SetWString("FanStatus", dataParam);
    Log(5, L"[DoSetFanSpeed] END ===");
    applied = ran;
  } catch (const std::exception& error) {
    const std::wstring message = plat::FromUtf8(error.what());
    Log(2, L"[BOARDDESK][DoSetFanSpeed] error = %ls", message.c_str());
  }
  // No mode applied is no success: a text that is no mode, or a runner that could not start,
  // answers failure as a runner that failed does.
  return exitStatus != 0 || !applied ? kFanModeFailed : 0;
}
