// The set as indented text for logs: two blanks per level, CR LF after every line.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "frame/kovo_value_set.h"

namespace {

// Depth must not be negative: the cast to size_t would turn -1 into an enormous length. Callers
// start at 0 and only add to it.
std::wstring Blanks(int depth) {
  return std::wstring(static_cast<size_t>(depth) * 2, L' ');
}

// Each byte becomes one character of the same number. The step through unsigned char keeps a byte
// such as 0xE9 at U+00E9 where char is signed.
std::wstring Widen(const char* narrow, size_t length) {
  std::wstring wide;
  wide.reserve(length);
  for (size_t i = 0; i < length; ++i)
    wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(narrow[i])));
  return wide;
}

// A scalar whose payload is shorter than its type is shown from the bytes it has, zero-extended,
// so that a log line never reads past a payload.
uint64_t LowBytes(const uint8_t* payload, uint64_t size, size_t width) {
  // The two bytes FE FF read at width 4 give 0x0000FFFE, so a short Int shows as 65534, not as -2.
  // Bytes beyond the width are ignored.
  uint64_t value = 0;
  const size_t count = size < width ? static_cast<size_t>(size) : width;
  for (size_t i = 0; i < count; ++i)
    value |= static_cast<uint64_t>(payload[i]) << (8 * i);
  return value;
}

}  // namespace

std::wstring KovoValueSet::ZHFValue::ToString(int indent) const {
  if (m_child)
    return m_child->EntriesToString(indent);
  // A type outside the known ones ends here with empty text, because the switch below has no
  // default.
  if (!IsKnownValueType(m_type))
    return std::wstring();
  const uint8_t* payload = m_payload;
  char digits[64] = {0};
  switch (GetType()) {
    case ZHFValueType::Bool:
      std::snprintf(digits, sizeof digits, "%d", LowBytes(payload, m_size, 1) != 0 ? 1 : 0);
      break;
    case ZHFValueType::Int:
      std::snprintf(digits, sizeof digits, "%" PRId32,
                    static_cast<int32_t>(LowBytes(payload, m_size, 4)));
      break;
    case ZHFValueType::UInt:
      std::snprintf(digits, sizeof digits, "%" PRIu32,
                    static_cast<uint32_t>(LowBytes(payload, m_size, 4)));
      break;
    case ZHFValueType::Int64:
      std::snprintf(digits, sizeof digits, "%" PRId64,
                    static_cast<int64_t>(LowBytes(payload, m_size, 8)));
      break;
    case ZHFValueType::UInt64:
      std::snprintf(digits, sizeof digits, "%" PRIu64, LowBytes(payload, m_size, 8));
      break;
    case ZHFValueType::Double: {
      // Stays 0 if ReadDouble stores nothing, so the line never prints an unset variable.
      double value = 0;
      ReadDouble(&value);
      std::snprintf(digits, sizeof digits, "%f", value);
      break;
    }
    case ZHFValueType::String:
      // Returned directly, since a string may be longer than the digits buffer.
      return Blanks(indent) + GetWString();
    case ZHFValueType::Array: {
      std::wstring text = Blanks(indent) + L"[";
      for (uint32_t i = 0; i < m_size; ++i) {
        if (i != 0)
          text += L", ";
        text += std::to_wstring(payload[i]);
      }
      return text + L"]";
    }
    // Reached only when no set is attached; a value with one has returned at the top.
    case ZHFValueType::Child:
      return std::wstring();
  }
  return Blanks(indent) + Widen(digits, std::strlen(digits));
}

// A set holding the Int 5 under "a" gives "{", then "  a:  5,", then "}": a scalar repeats the
// indent after the colon, while a nested set starts its brace right there. The closing brace
// carries no line end, so the caller one level up can add its comma.
std::wstring KovoValueSet::EntriesToString(int depth) const {
  std::wstring text = L"{\r\n";
  for (uint32_t i = 0; i < m_count; ++i) {
    const uint8_t* key = m_entries[i].key;
    text += Blanks(depth + 1);
    // The length comes from the byte in front of the key, so the key needs no NUL.
    text += Widen(reinterpret_cast<const char*>(key + 1), key[0]);
    text += L":";
    text += m_entries[i].value->ToString(depth + 1);
    text += L",\r\n";
  }
  text += Blanks(depth);
  text += L"}";
  return text;
}

std::wstring KovoValueSet::ToString() const {
  return EntriesToString(0);
}
