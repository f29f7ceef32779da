// The probe loaders: each loads one probe library by full path from the install folder, calls one
// export with the caller's buffers, frees the library at once and writes every step to the file
// log. The caller runs the signer check first and owns (and zero-fills) every buffer; the load
// itself takes only a file of the maker's signature, checked on the very file that it loads. A
// loader never fails: whatever goes wrong, the caller gets its buffers back, filled or not.
#pragma once

#include <cstdint>

namespace inventory {

inline constexpr wchar_t kInstallFolder[] =
    L"C:\\Program Files\\KOVO\\BRISVEL SKARN Lite Service\\HwInventoryPlugin";

using Rows = wchar_t (*)[100];
using NameRows = wchar_t (*)[128];

char* CallGetCPUManufacturer(char* text);
char* CallGetCPUType(char* text);
char* CallGetDIMMCapacity(char* text);
char* CallGetDRAMManufacturer(char* text);
char* CallGetDRAMSpeed(char* text);
char* CallGetDiskMediaType(char* text, int32_t* codes, int32_t* count);
wchar_t* CallGetNICInfo(wchar_t* text);
char* CallGetVGAManufacturer(char* text);
char* CallGetVGAType(char* text);
char* CallGetVideoMemory(NameRows names, char* text, int32_t* total, int32_t* dedicated,
                         int32_t* shared, int32_t* count);
void CallGetUSBPIDVID(Rows pids, Rows vids, int32_t* count, int32_t* indexList, int32_t* indexCount,
                      Rows pairs, wchar_t* output);
void CallGetUSBManufacturer(Rows names, int32_t* count, int32_t* indexList, int32_t* indexCount,
                            wchar_t* output);
void CallGetUSBDescription(Rows descriptions, Rows classNames, Rows protocolNames, int32_t* count,
                           int32_t* indexList, int32_t* indexCount, wchar_t* output);

}  // namespace inventory
