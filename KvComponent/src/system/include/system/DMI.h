// The SMBIOS reader: walks the firmware's SMBIOS structure table one structure at a time and
// hands out each structure's type, formatted area and strings. The table comes from the system
// firmware-table call when the system has it, else from a scan of the BIOS area of physical
// memory through the I/O driver. Every step stays inside the table: a structure that is too short
// or runs past the table's end ends the walk.
#pragma once

#include <memory>
#include <string>

#include "win32.h"

namespace qv {

using DmiMapFunction = PVOID (*)(ULONGLONG address, DWORD length);
using DmiUnmapFunction = BOOL (*)(PVOID linear, DWORD reserved);
using FirmwareTableFunction = UINT(WINAPI*)(DWORD provider, DWORD id, PVOID buffer, DWORD size);

// A table source and the walk over the table it obtained.
class DmiHelp {
 public:
  DmiHelp(DmiMapFunction map, DmiUnmapFunction unmap) : map_(map), unmap_(unmap) {}
  virtual ~DmiHelp() = default;
  DmiHelp(const DmiHelp&) = delete;
  DmiHelp& operator=(const DmiHelp&) = delete;

  // The first structure and the table's length in bytes, or null.
  virtual const BYTE* GetTable(DWORD* length) = 0;
  // Frees or unmaps what GetTable obtained.
  virtual void Release() {}

  // The walk (DmiReader's operations).
  bool Open();
  bool IsOpen() const { return start_ != nullptr; }
  bool IsDone() const;
  void Next();
  BYTE GetType() const;
  BYTE GetLength() const;
  const BYTE* GetStructure() const;
  std::string GetString(int n) const;
  void Close();

 protected:
  DmiMapFunction map_;
  DmiUnmapFunction unmap_;

 private:
  // Checks the structure at current_ and finds where the next one starts.
  void Settle();
  const BYTE* start_ = nullptr;
  const BYTE* current_ = nullptr;
  DWORD length_ = 0;
  const BYTE* next_ = nullptr;  // null: current_ is not a whole structure
};

class DmiHelpByAPI : public DmiHelp {
 public:
  explicit DmiHelpByAPI(FirmwareTableFunction firmwareTable);
  ~DmiHelpByAPI() override;
  const BYTE* GetTable(DWORD* length) override;
  void Release() override;

 private:
  FirmwareTableFunction firmwareTable_;
  std::unique_ptr<BYTE[]> buffer_;
};

class DmiHelpByScanMem : public DmiHelp {
 public:
  DmiHelpByScanMem(DmiMapFunction map, DmiUnmapFunction unmap);
  ~DmiHelpByScanMem() override;
  const BYTE* GetTable(DWORD* length) override;
  void Release() override;

 private:
  PVOID entryPointMapping_ = nullptr;
  PVOID tableMapping_ = nullptr;
};

class DmiReader {
 public:
  // The firmware-table call when Kernel32 has it, else the I/O driver's memory scan (FAN's
  // driver client; it needs the board hardware library, kvdmi_fan).
  DmiReader();
  explicit DmiReader(std::unique_ptr<DmiHelp> source) : help_(std::move(source)) {}
  ~DmiReader();
  DmiReader(const DmiReader&) = delete;
  DmiReader& operator=(const DmiReader&) = delete;

  bool Open();
  bool IsOpen() const;
  bool IsDone() const;
  void Next();
  BYTE GetType() const;
  // The length of the formatted area, type byte included.
  BYTE GetLength() const;
  const BYTE* GetStructure() const;
  // The n-th string (1-based) of the structure; empty for n <= 0 or beyond its strings.
  std::string GetString(int n) const;

 private:
  std::unique_ptr<DmiHelp> help_;
};

// The system's GetSystemFirmwareTable, resolved from Kernel32.dll once per process; null when the
// system lacks it.
FirmwareTableFunction ResolveFirmwareTableFunction();

}  // namespace qv
