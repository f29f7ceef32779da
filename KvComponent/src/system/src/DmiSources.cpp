/*
 * Obtains the SMBIOS structure table in one of two ways and passes the reader's calls on to the
 * source it holds. One source asks the firmware-table function for the size and then for the
 * bytes, which it keeps in its own buffer; the other searches the BIOS area for an entry point and
 * maps the table that it names. The pointer from GetTable leads into that buffer or mapping and
 * ends with Release. A reader without a source counts as done and gives zero, null or empty
 * answers.
 */
#include <cstring>

#include "system/DMI.h"

namespace qv {

namespace {

constexpr DWORD kRawSmbiosHeader = 8;
constexpr ULONGLONG kBiosArea = 0xF0000;
constexpr DWORD kBiosAreaLength = 0xFFFE;
constexpr DWORD kEntryPointLength = 31;  // SMBIOS 2.x

DWORD ReadU32(const BYTE* at) {
  return static_cast<DWORD>(at[0]) | static_cast<DWORD>(at[1]) << 8 |
         static_cast<DWORD>(at[2]) << 16 | static_cast<DWORD>(at[3]) << 24;
}

WORD ReadU16(const BYTE* at) {
  return static_cast<WORD>(at[0] | at[1] << 8);
}

}  // namespace

DmiHelpByAPI::DmiHelpByAPI(FirmwareTableFunction firmwareTable)
    : DmiHelp(nullptr, nullptr), firmwareTable_(firmwareTable) {}

DmiHelpByAPI::~DmiHelpByAPI() = default;

const BYTE* DmiHelpByAPI::GetTable(DWORD* length) {
  constexpr DWORD kRsmb = 0x52534D42;
  if (firmwareTable_ == nullptr || length == nullptr)
    return nullptr;
  UINT size = firmwareTable_(kRsmb, 0, nullptr, 0);
  if (size < kRawSmbiosHeader)
    return nullptr;
  buffer_.reset(new (std::nothrow) BYTE[size]);
  if (!buffer_)
    return nullptr;
  // A table that grew since the size query makes the call answer a size above the buffer's, so
  // such an answer is refused.
  UINT filled = firmwareTable_(kRsmb, 0, buffer_.get(), size);
  if (filled < kRawSmbiosHeader || filled > size) {
    buffer_.reset();
    return nullptr;
  }
  // The header's own length can only shorten the table, never make it reach past what came.
  DWORD stated = ReadU32(buffer_.get() + 4);
  *length = std::min<DWORD>(stated, filled - kRawSmbiosHeader);
  // The header is skipped and not counted: with 108 bytes filled and a stated length of 200, the
  // caller gets 100.
  return buffer_.get() + kRawSmbiosHeader;
}

void DmiHelpByAPI::Release() {
  buffer_.reset();
}

DmiHelpByScanMem::DmiHelpByScanMem(DmiMapFunction map, DmiUnmapFunction unmap)
    : DmiHelp(map, unmap) {}

// Releases here because the base destructor could no longer reach this override.
DmiHelpByScanMem::~DmiHelpByScanMem() {
  Release();
}

const BYTE* DmiHelpByScanMem::GetTable(DWORD* length) {
  if (map_ == nullptr || length == nullptr)
    return nullptr;
  entryPointMapping_ = map_(kBiosArea, kBiosAreaLength);
  const BYTE* area = static_cast<const BYTE*>(entryPointMapping_);
  const BYTE* entry = nullptr;
  // Only positions where the whole entry point lies inside the mapped window.
  for (DWORD offset = 0; area != nullptr && offset + kEntryPointLength <= kBiosAreaLength;
       offset += 16) {
    // The entry point starts on a 16-byte boundary, and the last offset tried is 0xFFD0.
    if (std::memcmp(area + offset, "_SM_", 4) == 0) {
      entry = area + offset;
      break;
    }
  }
  if (entry == nullptr) {
    MessageBoxW(nullptr, L"Can not find SMBIOS Header", L"DmiHelp", MB_OK);
    Release();
    return nullptr;
  }
  DWORD address = ReadU32(entry + 24);
  WORD tableLength = ReadU16(entry + 22);
  // Mapping starts at a 64 KiB boundary: address 0xE1234 maps from 0xE0000 with 0x1234 more bytes,
  // and the table begins 0x1234 into it. If that fails, the exact address is tried.
  DWORD below = address & 0xFFFF;
  const BYTE* table = nullptr;
  tableMapping_ = map_(address - below, below + tableLength);
  if (tableMapping_ != nullptr) {
    table = static_cast<const BYTE*>(tableMapping_) + below;
  } else {
    tableMapping_ = map_(address, tableLength);
    table = static_cast<const BYTE*>(tableMapping_);
  }
  if (table == nullptr) {
    MessageBoxW(nullptr, L"Can not map DMI header", L"DmiHelp", MB_OK);
    Release();
    return nullptr;
  }
  *length = tableLength;
  return table;
}

void DmiHelpByScanMem::Release() {
  if (unmap_ != nullptr) {
    if (tableMapping_ != nullptr)
      unmap_(tableMapping_, 0);
    if (entryPointMapping_ != nullptr)
      unmap_(entryPointMapping_, 0);
  }
  // Clearing both pointers lets Release run again without unmapping twice.
  tableMapping_ = nullptr;
  entryPointMapping_ = nullptr;
}

DmiReader::~DmiReader() {
  if (help_)
    help_->Close();
}

bool DmiReader::Open() {
  return help_ && help_->Open();
}
bool DmiReader::IsOpen() const {
  return help_ && help_->IsOpen();
}
bool DmiReader::IsDone() const {
  return !help_ || help_->IsDone();
}
void DmiReader::Next() {
  if (help_)
    help_->Next();
}
BYTE DmiReader::GetType() const {
  return help_ ? help_->GetType() : 0;
}
BYTE DmiReader::GetLength() const {
  return help_ ? help_->GetLength() : 0;
}
const BYTE* DmiReader::GetStructure() const {
  return help_ ? help_->GetStructure() : nullptr;
}
std::string DmiReader::GetString(int n) const {
  return help_ ? help_->GetString(n) : std::string();
}

FirmwareTableFunction ResolveFirmwareTableFunction() {
  // A local static is initialised once even when threads race, and a null result is kept as well.
  static const FirmwareTableFunction function = [] {
    HMODULE kernel = GetModuleHandleA("Kernel32.dll");
    return kernel == nullptr
               ? nullptr
               : ProcAs<FirmwareTableFunction>(GetProcAddress(kernel, "GetSystemFirmwareTable"));
  }();
  return function;
}

}  // namespace qv
