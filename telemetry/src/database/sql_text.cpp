/*
 * Decides which names and values may be written into SQL text, and turns accepted text values into
 * escaped literals. The checks are plain character scans that allow listed forms and refuse the
 * rest, so they need no database. A value should pass IsLiteralValue before StatementLiteral,
 * which returns unquoted input unchanged. LargestIndex stands apart: it walks a set's serialized
 * bytes to bound loops over numbered children.
 */
#include "sql_text.h"

#include "frame/kovo_value_set.h"

namespace {

bool IsWordCharacter(wchar_t c) {
  return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
         c == L'_';
}

bool IsDigit(wchar_t c) {
  return c >= L'0' && c <= L'9';
}

// At least two characters, so that a lone quote does not serve as both the opening and the closing
// one.
bool IsQuotedText(const std::wstring& value) {
  return value.size() >= 2 && value.front() == L'\'' && value.back() == L'\'';
}

}  // namespace

bool IsPlainWord(const std::wstring& text) {
  if (text.empty())
    return false;
  for (wchar_t c : text)
    if (!IsWordCharacter(c))
      return false;
  return true;
}

bool IsColumnName(const std::wstring& text, bool singleQuotesToo) {
  if (IsPlainWord(text))
    return true;
  if (text.size() < 3)
    return false;
  const wchar_t quote = text.front();
  const bool quoteAllowed = quote == L'"' || (singleQuotesToo && quote == L'\'');
  return quoteAllowed && text.back() == quote && IsPlainWord(text.substr(1, text.size() - 2));
}

// Scans sign, digits, point and digits, and accepts only if at least one digit was seen and
// nothing is left over. "-1.5" and ".5" pass; "+", "." and "1e5" fail.
bool IsLiteralValue(const std::wstring& value) {
  if (value == L"NULL" || IsQuotedText(value))
    return true;
  size_t i = 0;
  if (i < value.size() && (value[i] == L'+' || value[i] == L'-'))
    ++i;
  size_t digits = 0;
  while (i < value.size() && IsDigit(value[i])) {
    ++i;
    ++digits;
  }
  if (i < value.size() && value[i] == L'.') {
    ++i;
    while (i < value.size() && IsDigit(value[i])) {
      ++i;
      ++digits;
    }
  }
  return digits > 0 && i == value.size();
}

std::wstring StatementLiteral(const std::wstring& value) {
  if (!IsQuotedText(value))
    return value;
  std::wstring literal = L"'";
  // Runs between the outer quotes only, so 'it's' becomes 'it''s'. The input counts as raw text: a
  // quote that is already doubled is doubled again.
  for (size_t i = 1; i + 1 < value.size(); ++i) {
    literal += value[i];
    if (value[i] == L'\'')
      literal += L'\'';
  }
  return literal + L"'";
}

int32_t LargestIndex(const KovoValueSet& columns) {
  // The binary form lists the keys in one linear pass (a cursor walk would be quadratic).
  uint32_t size = 0;
  const std::shared_ptr<uint8_t[]> bytes = columns.SerializeToBuffer(&size);
  int32_t largest = -1;
  size_t at = 0;
  while (bytes && at < size) {
    const size_t keyLength = bytes[at];
    // An entry is a key length byte, the key, one byte skipped here, four bytes of payload size
    // (low byte first) and the payload. A head that would run past the end stops the walk.
    if (at + 1 + keyLength + 5 > size)
      break;
    const std::string key(reinterpret_cast<const char*>(&bytes[at + 1]), keyLength);
    const size_t sizeAt = at + 1 + keyLength + 1;
    const uint32_t payload = static_cast<uint32_t>(bytes[sizeAt]) |
                             (static_cast<uint32_t>(bytes[sizeAt + 1]) << 8) |
                             (static_cast<uint32_t>(bytes[sizeAt + 2]) << 16) |
                             (static_cast<uint32_t>(bytes[sizeAt + 3]) << 24);
    at = sizeAt + 4 + payload;
    // Keys must look as std::to_string writes them, so "07" is ignored. Nine digits at most keep
    // std::stoi within int range.
    if (key.empty() || key.size() > 9 || (key.size() > 1 && key[0] == '0'))
      continue;
    bool digits = true;
    for (char c : key)
      digits = digits && c >= '0' && c <= '9';
    if (digits && std::stoi(key) > largest)
      largest = std::stoi(key);
  }
  return largest;
}
