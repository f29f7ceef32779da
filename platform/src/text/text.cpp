/*
 * Converts text between wchar_t strings that hold one UTF-32 code point per element and UTF-16 or
 * UTF-8, and compares or lowers text without regard to case. The encoders pass each character
 * through one check that swaps unencodable values for U+FFFD, and both UTF-16 decoders share one
 * loop that joins surrogate pairs. Malformed input is not reported: it turns into U+FFFD and the
 * conversion goes on, so a caller that must reject bad text has to check it beforehand. No state
 * is kept between calls.
 */
#include "plat/text.h"

#include <cwctype>

namespace plat {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsHighSurrogate(char32_t c) {
  return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLowSurrogate(char32_t c) {
  return c >= 0xDC00 && c <= 0xDFFF;
}
bool IsSurrogate(char32_t c) {
  return c >= 0xD800 && c <= 0xDFFF;
}

// wchar_t holds UTF-32 here; values that are not Unicode scalars cannot be encoded.
char32_t Scalar(wchar_t c) {
  auto v = static_cast<char32_t>(c);
  // A negative wchar_t becomes a huge unsigned value in the cast, so the upper bound catches it
  // too.
  if (v > 0x10FFFF || IsSurrogate(v))
    return kReplacement;
  return v;
}

// Reads units through unitAt, so the same loop serves a u16string and raw bytes. A surrogate
// without its partner, including a high one at the very end, gives one U+FFFD.
template <typename Append>
void DecodeUtf16(size_t count, const auto& unitAt, Append&& append) {
  for (size_t i = 0; i < count; ++i) {
    char32_t unit = unitAt(i);
    if (IsHighSurrogate(unit) && i + 1 < count && IsLowSurrogate(unitAt(i + 1))) {
      char32_t low = unitAt(++i);
      // For example, 0xD83D 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      append(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
    } else if (IsSurrogate(unit)) {
      append(kReplacement);
    } else {
      append(unit);
    }
  }
}

}  // namespace

// Must agree with the size of ToUtf16's result; both go through Scalar, so an unencodable value
// counts as one unit.
size_t Utf16Length(std::wstring_view text) {
  size_t length = 0;
  for (wchar_t c : text)
    length += Scalar(c) >= 0x10000 ? 2 : 1;
  return length;
}

std::u16string ToUtf16(std::wstring_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (wchar_t c : text) {
    char32_t v = Scalar(c);
    if (v >= 0x10000) {
      // The remaining 20 bits are split in two halves: 0x1F600 leaves 0xF600, whose top ten bits
      // 0x3D give 0xD83D and low ten bits 0x200 give 0xDE00.
      v -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(v));
    }
  }
  return out;
}

std::wstring FromUtf16(std::u16string_view text) {
  std::wstring out;
  out.reserve(text.size());
  DecodeUtf16(
      text.size(), [&](size_t i) { return static_cast<char32_t>(text[i]); },
      [&](char32_t c) { out.push_back(static_cast<wchar_t>(c)); });
  return out;
}

// Splits each unit by shifting, so the low byte comes first whatever the byte order of the
// machine.
std::string ToUtf16LE(std::wstring_view text) {
  std::u16string units = ToUtf16(text);
  std::string out;
  out.reserve(units.size() * 2);
  for (char16_t u : units) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  }
  return out;
}

// The size is in bytes, and an odd last byte is ignored. Units are put together from single bytes,
// so the input needs no alignment.
std::wstring FromUtf16LE(const void* bytes, size_t size) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  std::wstring out;
  if (p == nullptr)
    return out;
  out.reserve(size / 2);
  DecodeUtf16(
      size / 2, [&](size_t i) { return static_cast<char32_t>(p[2 * i] | (p[2 * i + 1] << 8)); },
      [&](char32_t c) { out.push_back(static_cast<wchar_t>(c)); });
  return out;
}

std::string ToUtf8(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t c : text) {
    char32_t v = Scalar(c);
    // The thresholds pick the shortest form. U+20AC, for example, takes the three-byte branch and
    // becomes E2 82 AC.
    if (v < 0x80) {
      out.push_back(static_cast<char>(v));
    } else if (v < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (v >> 6)));
      out.push_back(static_cast<char>(0x80 | (v & 0x3F)));
    } else if (v < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (v >> 12)));
      out.push_back(static_cast<char>(0x80 | ((v >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (v & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (v >> 18)));
      out.push_back(static_cast<char>(0x80 | ((v >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((v >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (v & 0x3F)));
    }
  }
  return out;
}

std::wstring FromUtf8(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    auto lead = static_cast<unsigned char>(text[i]);
    size_t extra = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
      value = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1, value = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2, value = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3, value = lead & 0x07, minimum = 0x10000;
    } else {  // a continuation byte, or a lead that no valid sequence has
      out.push_back(static_cast<wchar_t>(kReplacement));
      ++i;
      continue;
    }
    // A second byte that continues but cannot follow this lead (an overlong form, a surrogate,
    // beyond U+10FFFF) ends the sequence there: the two bytes are one replacement, as Windows
    // counts them.
    if (extra > 0 && i + 1 < text.size()) {
      auto second = static_cast<unsigned char>(text[i + 1]);
      // E0 80 80 shows the effect: 80 is below A0, so E0 80 gives one replacement and the last 80,
      // now a stray continuation byte, gives another.
      const unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
      const unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
      if ((second & 0xC0) == 0x80 && (second < low || second > high)) {
        out.push_back(static_cast<wchar_t>(kReplacement));
        i += 2;
        continue;
      }
    }
    size_t j = 1;
    for (; j <= extra && i + j < text.size(); ++j) {
      auto next = static_cast<unsigned char>(text[i + j]);
      if ((next & 0xC0) != 0x80)
        break;
      value = (value << 6) | (next & 0x3F);
    }
    // With E2 82 41, j stops at 2: E2 82 becomes one replacement and 41 is then decoded as 'A'.
    // Input that ends inside a sequence also lands here.
    if (j <= extra) {  // cut short: replace what was read and go on at the byte that broke it
      out.push_back(static_cast<wchar_t>(kReplacement));
      i += j;
      continue;
    }
    if (value < minimum || value > 0x10FFFF || IsSurrogate(value))
      value = kReplacement;
    out.push_back(static_cast<wchar_t>(value));
    i += extra + 1;
  }
  return out;
}

// Maps one character to one character, following the C locale in force, so folding leaves a text's
// length unchanged.
wchar_t FoldCase(wchar_t c) {
  return static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
}

bool EqualsNoCase(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldCase(a[i]) != FoldCase(b[i]))
      return false;
  return true;
}

// Folds ASCII letters only; other bytes, such as those of multi-byte UTF-8 characters, must match
// exactly.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z')
      x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z')
      y = static_cast<char>(y - 'A' + 'a');
    if (x != y)
      return false;
  }
  return true;
}

std::wstring ToLower(std::wstring_view text) {
  std::wstring out(text);
  for (wchar_t& c : out)
    c = FoldCase(c);
  return out;
}

}  // namespace plat
