/*
 * Moves bytes between a plain buffer and the one VARIANT member, whose type tag and array pointer
 * are the state that the methods share. Allocate comes first, then Fill, then the call that may
 * change the VARIANT, then CopyBack. Fill and CopyBack check the tag again rather than assume that
 * Allocate's array is still there.
 */
#include "board/AcpiByteArray.h"

#include <algorithm>
#include <cstring>

AcpiByteArray::AcpiByteArray() {
  VariantInit(&holder_);
}

AcpiByteArray::~AcpiByteArray() {
  VariantClear(&holder_);
}

bool AcpiByteArray::Allocate(uint32_t capacity) {
  // Frees the array of an earlier Allocate; if SafeArrayCreate then fails, the VARIANT stays empty
  // and Fill returns false.
  VariantClear(&holder_);
  SAFEARRAYBOUND bound{capacity, 0};
  SAFEARRAY* array = SafeArrayCreate(VT_I1, 1, &bound);
  if (array == nullptr)
    return false;
  holder_.vt = VT_ARRAY | VT_I1;
  holder_.parray = array;
  return true;
}

bool AcpiByteArray::Fill(const uint8_t* buffer, uint32_t capacity) {
  if (holder_.vt != (VT_ARRAY | VT_I1) || holder_.parray == nullptr ||
      holder_.parray->rgsabound[0].cElements < capacity)
    return false;
  if (capacity == 0)
    return true;
  void* data = nullptr;
  if (FAILED(SafeArrayAccessData(holder_.parray, &data)))
    return false;
  memcpy(data, buffer, capacity);
  SafeArrayUnaccessData(holder_.parray);
  return true;
}

uint32_t AcpiByteArray::CopyBack(uint8_t* buffer, uint32_t capacity, uint32_t reported) {
  if (holder_.vt != (VT_ARRAY | VT_I1) || holder_.parray == nullptr ||
      SafeArrayGetDim(holder_.parray) != 1)
    return 0;
  LONG lower = 0, upper = -1;
  if (FAILED(SafeArrayGetLBound(holder_.parray, 1, &lower)) ||
      FAILED(SafeArrayGetUBound(holder_.parray, 1, &upper)))
    return 0;
  // In 64 bits the count cannot overflow: bounds 0 and 15 give 16 elements, 0 and -1 give 0, which
  // ends the copy.
  int64_t elements = static_cast<int64_t>(upper) - lower + 1;
  if (elements <= 0 || holder_.parray->cbElements != 1)
    return 0;
  uint32_t count = std::min<uint64_t>({reported, capacity, static_cast<uint64_t>(elements)});
  if (count == 0)
    return 0;
  void* data = nullptr;
  if (FAILED(SafeArrayAccessData(holder_.parray, &data)))
    return 0;
  memcpy(buffer, data, count);
  SafeArrayUnaccessData(holder_.parray);
  return count;
}
