/*
 * Puts C-style functions in front of the ACPI service and publishes them through one process-wide
 * table. A service entry packs its numbers into VARIANTs and goes through one of two helpers,
 * which add InvokeByNameArgs as the late-binding routine and pass on to the shared call code. The
 * record walkers are plain pointer arithmetic and need no service. LoadAcpiTable has to run before
 * an entry is called through the table; InitAcpi does both.
 */
#include "board/AcpiEntryTable.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "board/AcpiServiceCall.h"
#include "board/LateBinding.h"

namespace {

AcpiEntryTable table{};
// Guards the filling: threads that arrive together wait until one of them has finished it.
std::once_flag tableFilled;

BOOL CallService(const wchar_t* method, std::vector<VARIANT> arguments) {
  return CallAcpiService(InvokeByNameArgs, method, std::move(arguments));
}

BOOL CallServiceWithBuffer(const wchar_t* method, std::vector<VARIANT> arguments, BYTE* buffer,
                           DWORD* size, bool groupRequest = false) {
  return CallAcpiServiceWithBuffer(InvokeByNameArgs, method, std::move(arguments), buffer, size,
                                   groupRequest);
}

BOOL WINAPI EntryInit() {
  return CallService(L"iAcpiInit", {});
}

BOOL WINAPI EntryGetItem(DWORD id, DWORD* value) {
  // The service writes its answer through this pointer, so null is turned away before a VARIANT
  // points at it.
  if (value == nullptr)
    return FALSE;
  return CallService(L"iAcpiGetItem", {MakeUInt32Variant(id), MakeUInt32RefVariant(value)});
}

BOOL WINAPI EntryGetItemEx(DWORD first, DWORD second, DWORD* value) {
  if (value == nullptr)
    return FALSE;
  return CallService(L"iAcpiGetItemEx", {MakeUInt32Variant(first), MakeUInt32Variant(second),
                                         MakeUInt32RefVariant(value)});
}

BOOL WINAPI EntryGetItemBuffer(DWORD id, DWORD argument, BYTE* buffer, DWORD* size) {
  return CallServiceWithBuffer(L"iAcpiGetItemBuffer",
                               {MakeUInt32Variant(id), MakeUInt32Variant(argument)}, buffer, size);
}

BOOL WINAPI EntrySetItemBuffer(DWORD id, DWORD argument, BYTE* buffer, DWORD* size) {
  return CallServiceWithBuffer(L"iAcpiSetItemBuffer",
                               {MakeUInt32Variant(id), MakeUInt32Variant(argument)}, buffer, size);
}

BOOL WINAPI EntrySetItem(DWORD id, DWORD value, DWORD flag) {
  return CallService(L"iAcpiSetItem",
                     {MakeUInt32Variant(id), MakeUInt32Variant(value), MakeUInt32Variant(flag)});
}

BOOL WINAPI EntryMbif(BYTE* buffer, DWORD* size) {
  return CallServiceWithBuffer(L"iAcpiMbif", {}, buffer, size);
}

BOOL WINAPI EntryGGrp(DWORD group, BYTE* buffer, DWORD* size) {
  // A group request writes 0xE1 into byte 0, so unlike the other buffer entries this one needs at
  // least one byte.
  if (buffer == nullptr || size == nullptr || *size == 0)
    return FALSE;
  return CallServiceWithBuffer(L"iAcpiGGrp", {MakeUInt32Variant(group)}, buffer, size,
                               /*groupRequest=*/true);
}

BOOL WINAPI EntryCallMethod(DWORD* method, BYTE* buffer, DWORD* size) {
  if (method == nullptr)
    return FALSE;
  // The method number goes by value, so the caller's variable is left as it was.
  return CallServiceWithBuffer(L"iAcpiCallMethod", {MakeUInt32Variant(*method)}, buffer, size);
}

BYTE* WINAPI FirstArg(BYTE* record) {
  return record + 8;
}

DWORD WINAPI GetArgCount(BYTE* record) {
  DWORD count;
  // memcpy, because the record's bytes need not be aligned for a DWORD.
  memcpy(&count, record + 4, sizeof(count));
  return count;
}

BYTE* WINAPI NextArg(BYTE* argument) {
  WORD length;
  memcpy(&length, argument + 2, sizeof(length));
  // 4 header bytes, at least 4 data bytes and 4 more: lengths 2 and 4 both step 12 bytes, 5 steps
  // 13 and 10 steps 18.
  return length < 5 ? argument + 12 : argument + length + 8;
}

WORD WINAPI GetArgType(BYTE* argument) {
  WORD type;
  memcpy(&type, argument, sizeof(type));
  return type;
}

BYTE* WINAPI GetArgData(BYTE* argument) {
  return argument + 4;
}

}  // namespace

AcpiEntryTable& GetAcpiEntryTable() {
  return table;
}

int LoadAcpiTable() {
  std::call_once(tableFilled, [] {
    table.AcpiInit = EntryInit;
    table.AcpiGetItem = EntryGetItem;
    table.AcpiGetItemEx = EntryGetItemEx;
    table.AcpiGetItemBuffer = EntryGetItemBuffer;
    table.AcpiSetItemBuffer = EntrySetItemBuffer;
    table.AcpiSetItem = EntrySetItem;
    table.AcpiMbif = EntryMbif;
    table.AcpiGGrp = EntryGGrp;
    table.AcpiCallMethod = EntryCallMethod;
    table.AcpiFirstArg = FirstArg;
    table.AcpiGetArgCount = GetArgCount;
    table.AcpiNextArg = NextArg;
    table.AcpiGetArgType = GetArgType;
    table.AcpiGetArgData = GetArgData;
  });
  return 1;
}

int InitAcpi() {
  LoadAcpiTable();
  return table.AcpiInit() ? 1 : 0;
}
