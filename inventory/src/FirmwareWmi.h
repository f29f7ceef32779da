// The firmware's WMI class: SystemConfig, SystemConfigEx and GetBufferData, each call a COM
// session of its own, and the two boot facts read through them.
#pragma once

#include <cstdint>
#include <string>

namespace inventory {

// Data-block tags: four letters as one little-endian word.
constexpr uint32_t kBlockSECM = 0x4D434553;
constexpr uint32_t kBlockOSTP = 0x5054534F;
constexpr uint32_t kBlockBRIR = 0x52495242;

class FirmwareClient {
 public:
  // `signature` is the word the firmware takes with every SystemConfig and SystemConfigEx call,
  // from the plug-in's settings; it is never logged.
  explicit FirmwareClient(uint32_t signature) : signature_(signature) {}

  // 0 when the method ran and its output was read into `out`; 1 on any failure, `out` untouched.
  int InvokeFirmwareMethod(const wchar_t* method, const char* func, uint32_t dataSig, int32_t index,
                           int32_t* out);
  int FirmwareSystemConfig(uint32_t dataSig, int32_t* out) {
    return InvokeFirmwareMethod(L"SystemConfig", "0x80000001", dataSig, 0, out);
  }
  int FirmwareSystemConfigEx(const char* func, uint32_t dataSig, int32_t index, int32_t* out) {
    return InvokeFirmwareMethod(L"SystemConfigEx", func, dataSig, index, out);
  }
  int FirmwareGetBufferData(int32_t index, int32_t* out) {
    return InvokeFirmwareMethod(L"GetBufferData", nullptr, 0, index, out);
  }

 private:
  uint32_t signature_;
};

// '610': quoted JSON of the Boots setting and the secure-boot OS type, or "NULL".
std::string BootCurrentStatusText(FirmwareClient& firmware);
// '611': quoted JSON of the BIOS-recovery count's growth since Last_Count of `iniPath`, or "NULL".
// `count` gets the firmware's count (0 when it was not read).
std::string BootStatisticText(FirmwareClient& firmware, const std::wstring& iniPath,
                              uint32_t* count);

}  // namespace inventory
