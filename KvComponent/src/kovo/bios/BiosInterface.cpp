/*
 * Parses an item's description record and answers questions about its choices and value. Init
 * copies the record and reads the id, then the virtual ParseArguments runs: each override first
 * lets the base class take name and flag, then reads its own arguments, with `remaining` tracking
 * how many declared ones are left. Names and choice texts are kept as pointers into the copied
 * record and converted to wide text on request. Values go through the installed dispatch in the
 * FAN variant, or otherwise straight to the ACPI calls. Number items treat the first indexes as
 * extra strings and compute the rest from minimum and increment.
 */
#include "BiosInterface.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "BiosAcpi.h"
#include "BiosHooks.h"
#include "BiosNumberScale.h"
#include "win32.h"

std::wstring AnsiToWide(const char* text) {
  if (text == nullptr || *text == 0)
    return {};
  wchar_t buffer[4096];
  // The length of -1 makes the terminator part of the conversion. A text that does not fit in 4096
  // wide characters makes the call return 0, so it reads as empty rather than cut short.
  int length = MultiByteToWideChar(CP_ACP, 0, text, -1, buffer, 4096);
  if (length <= 0)
    return {};
  buffer[4095] = 0;
  return buffer;
}

#if defined(KOVO_BIOS_VARIANT_FAN)
namespace {
// Atomic, so that a hook can be exchanged while another thread reads the pointer. This covers the
// pointer only; the object's lifetime is up to whoever installs it.
std::atomic<IBiosValueDispatch*> valueDispatch{nullptr};
std::atomic<IBiosItemCreationHooks*> creationHooks{nullptr};
}  // namespace

void SetBiosValueDispatch(IBiosValueDispatch* dispatch) {
  valueDispatch = dispatch;
}
void SetBiosItemCreationHooks(IBiosItemCreationHooks* hooks) {
  creationHooks = hooks;
}
IBiosItemCreationHooks* GetBiosItemCreationHooks() {
  return creationHooks;
}
#endif

namespace {

int PlainSetValue(uint32_t id, int value, int flag) {
  return bios_acpi::SetItem(id, static_cast<DWORD>(value), static_cast<DWORD>(flag));
}

bool PlainGetValue(uint32_t id, int* value) {
  if (value == nullptr)
    return false;
  // The caller's value seeds the call, and whatever the variable holds afterwards is written back
  // even when the result reports failure. Callers must therefore go by the return value, which
  // looks at bit 0 alone.
  DWORD read = static_cast<DWORD>(*value);
  BOOL result = bios_acpi::GetItem(id, &read);
  *value = static_cast<int>(read);
  return (result & 1) != 0;
}

}  // namespace

#if defined(KOVO_BIOS_VARIANT_FAN)
// Bypasses the item's SetValue, which would lead back into the installed dispatch and recurse.
int AcpiSetValue(uint32_t id, int value, int flag) {
  return PlainSetValue(id, value, flag);
}
bool AcpiGetValue(uint32_t id, int* value) {
  return PlainGetValue(id, value);
}
#endif

template <typename Ch>
bool BasicBiosItem<Ch>::Init(const void* record, uint32_t size) {
  // The copy lets the caller reuse its buffer, and m_name and the choice texts point into it, so
  // it must live as long as the item. An empty record still gets one byte, so a null pointer here
  // means only that the allocation failed.
  m_record.reset(new (std::nothrow) uint8_t[size > 0 ? size : 1]);
  if (!m_record)
    return false;
  if (size > 0)
    memcpy(m_record.get(), record, size);
  m_recordSize = size;
  ArgumentRecordReader cursor;
  // Three arguments are the least an item can have: id, name and flag.
  if (!cursor.Open(m_record.get(), size) || cursor.DeclaredCount() < 3)
    return false;
  uint32_t id;
  if (!cursor.NextNumber(&id))
    return false;
  m_id = id;
  // Capped because `remaining` is an int, then reduced by one for the id just read.
  int remaining = static_cast<int>(std::min<uint32_t>(cursor.DeclaredCount(), 0x7FFFFFFF)) - 1;
  return ParseArguments(cursor, remaining);
}

template <typename Ch>
typename BasicBiosItem<Ch>::Text BasicBiosItem<Ch>::GetName() const {
  // m_name is null until a record has been parsed, which reads as an empty name.
  return AnsiToWide(m_name);
}

// Overrides call this first, since name and flag precede the arguments specific to a kind. It
// takes two from `remaining`, so the overrides' own checks count only what follows.
template <typename Ch>
bool BasicBiosItem<Ch>::ParseArguments(ArgumentRecordReader& cursor, int& remaining) {
  const char* name;
  uint32_t flag;
  if (remaining < 2 || !cursor.NextText(&name) || !cursor.NextNumber(&flag))
    return false;
  m_name = name;
  m_flag = flag;
  remaining -= 2;
  return true;
}

template <typename Ch>
int BasicBiosItem<Ch>::SetValue(int value, int flag) {
#if defined(KOVO_BIOS_VARIANT_FAN)
  // Loaded once into a local, so the test and the call use the same pointer even if the dispatch
  // is replaced in between.
  if (IBiosValueDispatch* dispatch = valueDispatch)
    return dispatch->SetValue(m_id, value, flag);
#endif
  return PlainSetValue(m_id, value, flag);
}

template <typename Ch>
bool BasicBiosItem<Ch>::SetValue(int value) {
  // Any nonzero result counts as success. A composite item returns -1 from the two-argument form,
  // which would pass this test, so it overrides this form too.
  return SetValue(value, 1) != 0;
}

template <typename Ch>
bool BasicBiosItem<Ch>::GetValue(int* value) {
#if defined(KOVO_BIOS_VARIANT_FAN)
  if (IBiosValueDispatch* dispatch = valueDispatch)
    return dispatch->GetValue(m_id, value);
#endif
  return PlainGetValue(m_id, value);
}

#if !defined(KOVO_BIOS_VARIANT_BOARDDESK)
template <typename Ch>
bool BasicBiosItem<Ch>::GetItemBuffer(uint32_t argument, void* buffer, uint32_t* size) {
  return bios_acpi::GetItemBuffer(m_id, argument, static_cast<BYTE*>(buffer), size) != 0;
}

template <typename Ch>
bool BasicBiosItem<Ch>::SetItemBuffer(uint32_t argument, void* buffer, uint32_t* size) {
  return bios_acpi::SetItemBuffer(m_id, argument, static_cast<BYTE*>(buffer), size) != 0;
}
#endif

template <typename Ch>
void BasicBiosItem<Ch>::Refuse(const char* operation) const {
  // The longest text built from the operation names used here takes 48 characters: 8 hex digits of
  // id and "IndexToRational". A much longer name would overflow the limit that sprintf_s enforces.
  char text[64];
  sprintf_s(text, "Item[%x] does not supports %s", m_id, operation);
  MessageBoxA(nullptr, text, "BiosItem", MB_OK);
}

template <typename Ch>
void BasicBiosItem<Ch>::IndexToRational(int, int*, int*) {
  Refuse("IndexToRational");
}

template <typename Ch>
double BasicBiosItem<Ch>::IndexToValue(int) {
  Refuse("IndexToValue");
  return 0;
}

template <typename Ch>
typename BasicBiosItem<Ch>::Text BasicBiosItem<Ch>::IndexToString(int) {
  Refuse("IndexToString");
  return {};
}

template <typename Ch>
bool BasicBiosBooleanItem<Ch>::ParseArguments(ArgumentRecordReader& cursor, int& remaining) {
  if (!BasicBiosItem<Ch>::ParseArguments(cursor, remaining))
    return false;
  uint32_t value;
  // A boolean record needs a fourth argument, its default.
  if (remaining < 1 || !cursor.NextNumber(&value))
    return false;
  m_default = static_cast<int>(value);
  return true;
}

template <typename Ch>
bool BasicBiosStringItem<Ch>::ParseArguments(ArgumentRecordReader& cursor, int& remaining) {
  if (!BasicBiosItem<Ch>::ParseArguments(cursor, remaining))
    return false;
  uint32_t value, count;
  if (remaining < 3 || !cursor.NextNumber(&value))
    return false;
  m_default = static_cast<int>(value);
  if (!cursor.NextNumber(&count))
    return false;
  remaining -= 2;
  // What is left must cover the texts. A record of 8 arguments has 7 after the id, 5 after name
  // and flag and 3 after default and count, so up to 3 choices are accepted.
  if (count == 0 || count > static_cast<uint32_t>(remaining))
    return false;
  // Set before the texts are read, so after a failing text the entry count can exceed m_strs;
  // IndexToString checks against m_strs for that reason.
  m_count = static_cast<int>(count);
  for (uint32_t i = 0; i < count; ++i) {
    const char* text;
    if (!cursor.NextText(&text))
      return false;
    m_strs.push_back(text);
  }
  return true;
}

template <typename Ch>
typename BasicBiosStringItem<Ch>::Text BasicBiosStringItem<Ch>::IndexToString(int index) {
  // Choices that a broken record did not deliver read as empty texts.
  if (index < 0 || static_cast<size_t>(index) >= m_strs.size())
    return {};
  return AnsiToWide(m_strs[static_cast<size_t>(index)]);
}

template <typename Ch>
bool BasicBiosNumberItem<Ch>::ParseArguments(ArgumentRecordReader& cursor, int& remaining) {
  if (!BasicBiosItem<Ch>::ParseArguments(cursor, remaining))
    return false;
  uint32_t value, minimum, increment, entries;
  if (remaining < 4 || !cursor.NextNumber(&value))
    return false;
  m_default = static_cast<int>(value);
  if (!cursor.NextNumber(&minimum))
    return false;
  m_minimum = minimum;
  if (!cursor.NextNumber(&increment))
    return false;
  m_increment = increment;
  if (!cursor.NextNumber(&entries))
    return false;
  m_entryCount = static_cast<int>(std::min<uint32_t>(entries, 0x7FFFFFFF));
  remaining -= 4;
  // A power of ten that 64-bit arithmetic cannot follow makes the record malformed.
  if (!ComputeNumberScale(m_minimum, m_increment, BiosItemKind(this->m_id)).valid)
    return false;
  // Seven arguments make a complete plain number record: id, name, flag, default, minimum,
  // increment and entries.
  if (remaining == 0)
    return true;
  uint32_t extraCount;
  if (remaining < 2 || !cursor.NextNumber(&extraCount))
    return false;
  // One of the remaining arguments is the extra count itself. With 10 declared arguments 3 remain
  // here, so at most 2 extra strings fit; with 10 numeric entries the total becomes 12.
  if (extraCount == 0 || extraCount > static_cast<uint32_t>(remaining - 1))
    return false;
  // Collected locally and moved in only when all have been read, so a failing record leaves
  // m_exStrs and m_entryCount without a partial list.
  std::vector<const char*> extras;
  for (uint32_t i = 0; i < extraCount; ++i) {
    const char* text;
    if (!cursor.NextText(&text))
      return false;
    extras.push_back(text);
  }
  m_exStrs = std::move(extras);
  m_entryCount =
      static_cast<int>(std::min<int64_t>(int64_t{m_entryCount} + extraCount, 0x7FFFFFFF));
  return true;
}

template <typename Ch>
void BasicBiosNumberItem<Ch>::IndexToRational(int index, int* numerator, int* denominator) {
  int extras = static_cast<int>(m_exStrs.size());
  if (index < extras)
    MessageBoxA(nullptr, "Can not convert extra string to value", "IndexToRational Fail", MB_OK);
  NumberScale scale = ComputeNumberScale(m_minimum, m_increment, BiosItemKind(this->m_id));
  int64_t top = 0, bottom = 1;
  if (scale.valid) {
    // Numeric choices start after the extra strings. With 2 extras, index 5 gives k = 3; a scaled
    // increment of 25 and minimum of 800 make 875, and a power of -2 puts 100 in the denominator.
    int64_t k = int64_t{index} - extras;
    if (__builtin_mul_overflow(k, scale.increment, &top) ||
        __builtin_add_overflow(top, scale.minimum, &top))
      top = 0;
    // Limited to 18 because 10^18 is the largest power of ten that fits in a signed 64-bit
    // integer.
    if (scale.power < 0)
      ScaleByPowerOfTen(&bottom, std::min(-scale.power, 18));
    else if (scale.power > 0 && !ScaleByPowerOfTen(&top, scale.power))
      top = 0;
  }
  // Either output pointer may be null when the caller wants only the other part.
  if (numerator)
    *numerator = static_cast<int>(static_cast<uint32_t>(top));
  if (denominator)
    *denominator = static_cast<int>(static_cast<uint32_t>(bottom));
}

template <typename Ch>
double BasicBiosNumberItem<Ch>::IndexToValue(int index) {
  int extras = static_cast<int>(m_exStrs.size());
  if (index < extras)
    MessageBoxA(nullptr, "Can not convert extra string to value", "IndexToValue Fail", MB_OK);
  NumberScale scale = ComputeNumberScale(m_minimum, m_increment, BiosItemKind(this->m_id));
  if (!scale.valid)
    return 0;
  int64_t units;
  int64_t k = int64_t{index} - extras;
  // An overflowing index gives 0 instead of a wrapped value.
  if (__builtin_mul_overflow(k, scale.increment, &units) ||
      __builtin_add_overflow(units, scale.minimum, &units))
    return 0;
  return ScaleUnits(units, scale.power);
}

template <typename Ch>
typename BasicBiosNumberItem<Ch>::Text BasicBiosNumberItem<Ch>::IndexToString(int index) {
  // With 2 extra strings, indexes 0 and 1 return their texts and index 2 is the first numeric
  // choice, the minimum. Testing this first also keeps such indexes away from the message box in
  // IndexToValue.
  if (index >= 0 && static_cast<size_t>(index) < m_exStrs.size())
    return AnsiToWide(m_exStrs[static_cast<size_t>(index)]);
  double value = IndexToValue(index);
  int places = NumberTextPlaces(m_minimum, m_increment, BiosItemKind(this->m_id));
  std::string text = FormatNumberText(value, places);
  // Widens character by character without a code page, which relies on the number text being plain
  // ASCII.
  return Text(text.begin(), text.end());
}

// The template members are defined in this source, so these instantiations are what other sources
// link against; another character type would need its own, and AnsiToWide returns wide text only.
template class BasicBiosItem<wchar_t>;
template class BasicBiosNumberItem<wchar_t>;
template class BasicBiosStringItem<wchar_t>;
template class BasicBiosBooleanItem<wchar_t>;
template class BasicBiosCompositedItem<wchar_t>;
