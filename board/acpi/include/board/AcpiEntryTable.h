// FAN's way to the maker's ACPI service ("kvbexCom.axdata"): a process-wide table of entry points
// filled on first use with late-bound wrappers of the service's iAcpi* methods, plus four walkers
// over the argument records that the service answers with. Each wrapper creates a new service
// object for its one call and releases it afterwards; COM must be initialised on the calling
// thread by the caller. All numbers are 32-bit unsigned; buffers belong to the caller, whose
// capacity is the size passed in.
#pragma once

#include <cstdint>

#include "board/AcpiServiceCall.h"
#include "win32.h"

struct AcpiEntryTable {
  BOOL(WINAPI* AcpiInit)();
  BOOL(WINAPI* AcpiGetItem)(DWORD id, DWORD* value);
  BOOL(WINAPI* AcpiGetItemEx)(DWORD first, DWORD second, DWORD* value);
  BOOL(WINAPI* AcpiGetItemBuffer)(DWORD id, DWORD argument, BYTE* buffer, DWORD* size);
  BOOL(WINAPI* AcpiSetItemBuffer)(DWORD id, DWORD argument, BYTE* buffer, DWORD* size);
  BOOL(WINAPI* AcpiSetItem)(DWORD id, DWORD value, DWORD flag);
  BOOL(WINAPI* AcpiMbif)(BYTE* buffer, DWORD* size);
  BOOL(WINAPI* AcpiGGrp)(DWORD group, BYTE* buffer, DWORD* size);
  BOOL(WINAPI* AcpiCallMethod)(DWORD* method, BYTE* buffer, DWORD* size);
  // The walkers trust the record they are given; code that reads records from the service walks
  // them with ArgumentRecordReader, which keeps every step inside the bytes received.
  BYTE*(WINAPI* AcpiFirstArg)(BYTE* record);
  DWORD(WINAPI* AcpiGetArgCount)(BYTE* record);
  BYTE*(WINAPI* AcpiNextArg)(BYTE* argument);
  WORD(WINAPI* AcpiGetArgType)(BYTE* argument);
  BYTE*(WINAPI* AcpiGetArgData)(BYTE* argument);
};

// The table; its entries stay null until LoadAcpiTable.
AcpiEntryTable& GetAcpiEntryTable();
// Fills the table (once per process; later calls change nothing). Returns 1.
int LoadAcpiTable();
// LoadAcpiTable when the table is still empty, then AcpiInit and its result (0 without service).
int InitAcpi();
