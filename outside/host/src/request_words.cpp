// The request words of zhfhost's command line: KEY=T:VALUE, blank-separated; a dotted key names a
// child set; a value may be wrapped in double quotes to hold blanks, and inside them a backslash
// before a double quote or a backslash escapes it (any other backslash is itself, for Windows
// paths).
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "plat/text.h"
#include "zhfhost/host.h"

namespace zhfhost {

namespace {

// Turns typed text into entries of a KovoValueSet. ParseRequestWords has SplitWords cut the line
// into words, walks the dotted part of each key down through child sets, and lets StoreWord
// convert the value by its type letter. StoreRequestValue uses the same conversion for a single
// value whose key and type are already separate. Numbers are range-checked before the set is
// touched, and failures come back as false, with a message from the two functions that take an
// error string.
int HexDigit(wchar_t c) {
  if (c >= L'0' && c <= L'9')
    return c - L'0';
  if (c >= L'a' && c <= L'f')
    return c - L'a' + 10;
  if (c >= L'A' && c <= L'F')
    return c - L'A' + 10;
  return -1;
}

// Quotes are dropped wherever they stand, so k=s:"a b" becomes the one word k=s:a b. The words are
// returned even when a quote stays open; the caller must look at balanced.
std::vector<std::wstring> SplitWords(const std::wstring& text, bool* balanced) {
  std::vector<std::wstring> words;
  std::wstring word;
  bool quoted = false, inWord = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const wchar_t c = text[i];
    if (quoted && c == L'\\' && i + 1 < text.size() &&
        (text[i + 1] == L'"' || text[i + 1] == L'\\')) {
      word += text[++i];
    } else if (c == L'"') {
      quoted = !quoted;
      inWord = true;
    } else if (!quoted && (c == L' ' || c == L'\t' || c == L'\n')) {
      // inWord, not the length of word, decides: a bare pair of quotes is a word of its own
      // although it is empty.
      if (inWord)
        words.push_back(word);
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord)
    words.push_back(word);
  *balanced = !quoted;
  return words;
}

bool ParseSigned(const std::wstring& text, int64_t min, int64_t max, int64_t* out) {
  if (text.empty())
    return false;
  const std::string narrow = plat::ToUtf8(text);
  char* end = nullptr;
  errno = 0;
  // Base 0 lets the prefix choose: 0x10 is 16, 010 is 8 and 10 is ten. An overflow shows only in
  // errno, which is why it is cleared first.
  const long long value = std::strtoll(narrow.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || value < min || value > max)
    return false;
  *out = value;
  return true;
}

bool ParseUnsigned(const std::wstring& text, uint64_t max, uint64_t* out) {
  // strtoull accepts a leading minus and negates in unsigned arithmetic, so -1 would otherwise
  // read as the largest 64-bit value.
  if (text.empty() || text[0] == L'-')
    return false;
  const std::string narrow = plat::ToUtf8(text);
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(narrow.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || value > max)
    return false;
  *out = value;
  return true;
}

// The key must have 1 to 255 bytes of UTF-8. In each numeric case the parse stands left of &&, so
// a value that does not fit its type never reaches the setter.
bool StoreWord(KovoValueSet* set, const std::string& key, wchar_t type, const std::wstring& value) {
  if (key.empty() || key.size() > 255)
    return false;
  int64_t number = 0;
  uint64_t unsignedNumber = 0;
  switch (type) {
    case L's':
      return set->SetWString(key, value);
    case L'S':
      return set->SetString(key, value.c_str());
    case L'i':
      return ParseSigned(value, INT32_MIN, INT32_MAX, &number) &&
             set->SetInt(key, static_cast<int32_t>(number));
    case L'I':
      return ParseSigned(value, INT64_MIN, INT64_MAX, &number) && set->SetInt64(key, number);
    case L'u':
      return ParseUnsigned(value, UINT32_MAX, &unsignedNumber) &&
             set->SetUInt(key, static_cast<uint32_t>(unsignedNumber));
    case L'U':
      return ParseUnsigned(value, UINT64_MAX, &unsignedNumber) &&
             set->SetUInt64(key, unsignedNumber);
    case L'b':
      return (value == L"0" || value == L"1") && set->SetBool(key, value == L"1");
    case L'd': {
      const std::string narrow = plat::ToUtf8(value);
      char* end = nullptr;
      errno = 0;
      const double real = std::strtod(narrow.c_str(), &end);
      // 1e400 would arrive as infinity: out of the type's range, as "inf" and "nan" are.
      return !narrow.empty() && *end == '\0' && std::isfinite(real) &&
             !(errno == ERANGE && real != 0.0) && set->SetDouble(key, real);
    }
    case L'x': {
      Bytes bytes;
      return ParseHex(value, &bytes) && bytes.size() <= INT32_MAX &&
             set->SetArray(key, bytes.data(), static_cast<int32_t>(bytes.size()));
    }
    default:
      return false;
  }
}

}  // namespace

bool StoreRequestValue(KovoValueSet* set, const std::string& key, wchar_t type,
                       const std::wstring& value, std::wstring* error) {
  if (StoreWord(set, key, type, value))
    return true;
  *error = L"\"" + value + L"\" is not a value of type " + std::wstring(1, type);
  return false;
}

// Blanks may stand between bytes but not inside one: "0a ff" gives two bytes, "0 a" fails. Empty
// text succeeds with no bytes. After a failure, bytes holds what was decoded up to that point.
bool ParseHex(const std::wstring& text, Bytes* bytes) {
  bytes->clear();
  int high = -1;
  for (wchar_t c : text) {
    if (c == L' ' && high < 0)
      continue;
    const int digit = HexDigit(c);
    if (digit < 0)
      return false;
    // high is -1 between bytes and holds the first digit within one: for "af" it becomes 10, then
    // 10 << 4 | 15 stores 175. An odd digit count leaves it set, which makes the final test fail.
    if (high < 0) {
      high = digit;
    } else {
      bytes->push_back(static_cast<uint8_t>(high << 4 | digit));
      high = -1;
    }
  }
  return high < 0;
}

// Words are stored as they are read, so on failure the request keeps those that came before the
// bad one.
bool ParseRequestWords(const std::wstring& words, KovoValueSet* request, std::wstring* error) {
  bool balanced = true;
  for (const std::wstring& word : SplitWords(words, &balanced)) {
    const size_t equals = word.find(L'=');
    // The shortest word accepted is like k=s: with equals at 1 and size 4, which stores an empty
    // value.
    if (equals == std::wstring::npos || equals == 0 || word.size() < equals + 3 ||
        word[equals + 2] != L':') {
      *error = L"bad word \"" + word + L"\": KEY=T:VALUE expected";
      return false;
    }
    std::string path = plat::ToUtf8(word.substr(0, equals));
    KovoValueSet* set = request;
    size_t dot;
    while ((dot = path.find('.')) != std::string::npos) {
      const std::string part = path.substr(0, dot);
      KovoValueSet* child = set->GetChild(part);
      // An existing child is reused, so a.x=i:1 a.y=i:2 puts both numbers into the same child a.
      set = child != nullptr ? child : set->CreateChild(part);
      if (set == nullptr || part.empty()) {
        *error = L"bad key in \"" + word + L"\"";
        return false;
      }
      path.erase(0, dot + 1);
    }
    if (!StoreWord(set, path, word[equals + 1], word.substr(equals + 3))) {
      *error = L"bad value in \"" + word + L"\"";
      return false;
    }
  }
  // Checked after the loop, so a malformed word is reported in preference to the open quote.
  if (!balanced) {
    *error = L"unbalanced quotes in \"" + words + L"\"";
    return false;
  }
  return true;
}

}  // namespace zhfhost
