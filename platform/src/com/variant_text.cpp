/*
 * Turns text into a number in two stages: the scan in ReadNumber checks the form and gathers the
 * digits into a plain ASCII string, and std::from_chars then computes the value, untouched by the
 * locale. Text that begins with "&" goes to ReadBits instead, which accumulates the digits itself.
 * The result structure is filled in on success alone. ReadTruth stands apart and does not trim its
 * text.
 */
#include "variant_text.h"

#include <charconv>
#include <cmath>
#include <string>

namespace plat::variant {
namespace {

bool IsBlank(wchar_t c) {
  // The range from tab to carriage return also takes in line feed, vertical tab and form feed;
  // 0xA0 is the no-break space.
  return c == L' ' || (c >= L'\t' && c <= L'\r') || c == 0xA0;
}

bool IsDigit(wchar_t c) {
  return c >= L'0' && c <= L'9';
}

int DigitValue(wchar_t c) {
  if (IsDigit(c))
    return c - L'0';
  if (c >= L'a' && c <= L'f')
    return c - L'a' + 10;
  if (c >= L'A' && c <= L'F')
    return c - L'A' + 10;
  // Larger than either base in use, so the caller's single comparison rejects letters beyond F as
  // it rejects an 8 in octal.
  return 99;
}

// The word must be given in upper case, because just the text is folded, and just its ASCII
// letters.
bool EqualsNoCase(std::wstring_view text, std::wstring_view word) {
  if (text.size() != word.size())
    return false;
  for (size_t i = 0; i < text.size(); ++i) {
    wchar_t c = text[i];
    if (c >= L'a' && c <= L'z')
      c = static_cast<wchar_t>(c - L'a' + L'A');
    if (c != word[i])
      return false;
  }
  return true;
}

void TrimBlanks(std::wstring_view* text) {
  while (!text->empty() && IsBlank(text->front()))
    text->remove_prefix(1);
  while (!text->empty() && IsBlank(text->back()))
    text->remove_suffix(1);
}

TextRead ReadBits(std::wstring_view digits, unsigned base, TextNumber* number) {
  if (digits.empty())
    return TextRead::kNotANumber;
  uint64_t value = 0;
  for (wchar_t c : digits) {
    const int digit = DigitValue(c);
    if (digit >= static_cast<int>(base))
      return TextRead::kNotANumber;
    // Tested before multiplying, since the product could wrap unnoticed. Sixteen hex F digits
    // still pass, a seventeenth is too large, and leading zeros cost nothing.
    if (value > (UINT64_MAX - static_cast<unsigned>(digit)) / base)
      return TextRead::kTooLarge;
    value = value * base + static_cast<unsigned>(digit);
  }
  number->kind = TextNumber::kBits;
  number->magnitude = value;
  return TextRead::kNumber;
}

}  // namespace

TextRead ReadNumber(std::wstring_view text, TextNumber* number) {
  TrimBlanks(&text);
  if (text.empty())
    return TextRead::kNotANumber;
  if (text.size() >= 2 && text[0] == L'&') {
    // A sign has no meaning on a bit pattern, so "-&H1F" is no number.
    if (text[1] == L'H' || text[1] == L'h')
      return ReadBits(text.substr(2), 16, number);
    if (text[1] == L'O' || text[1] == L'o')
      return ReadBits(text.substr(2), 8, number);
    return TextRead::kNotANumber;
  }
  bool negative = false;
  // One sign is taken, from the front or else from the back: "5-" is -5, while in "-5-" the second
  // sign is left over and fails the end check. A lone sign leaves no text and fails for want of a
  // digit.
  if (text.front() == L'+' || text.front() == L'-') {
    negative = text.front() == L'-';
    text.remove_prefix(1);
    TrimBlanks(&text);
  } else if (text.back() == L'+' || text.back() == L'-') {
    negative = text.back() == L'-';
    text.remove_suffix(1);
    TrimBlanks(&text);
  }

  // The digits without their separators, in the form the standard readers take.
  std::string plain;
  size_t i = 0;
  bool anyDigit = false;
  // A comma counts once a digit has been seen, and group sizes are not checked: "1,00" reads as
  // 100, but ",5" stops at once without a digit.
  for (; i < text.size() && (IsDigit(text[i]) || (text[i] == L',' && anyDigit)); ++i) {
    if (text[i] != L',') {
      plain.push_back(static_cast<char>(text[i]));
      anyDigit = true;
    }
  }
  bool whole = true;
  if (i < text.size() && text[i] == L'.') {
    whole = false;
    plain.push_back('.');
    for (++i; i < text.size() && IsDigit(text[i]); ++i) {
      plain.push_back(static_cast<char>(text[i]));
      anyDigit = true;
    }
  }
  // One digit on either side of the point is enough, so ".5" and "5." pass and "." does not.
  if (!anyDigit)
    return TextRead::kNotANumber;
  // from_chars reports the same error for results too large and too small, so the exponent's sign
  // tells them apart: "1e400" is too large, "1e-400" becomes 0.
  bool smallExponent = false;
  if (i < text.size() && (text[i] == L'e' || text[i] == L'E')) {
    whole = false;
    plain.push_back('e');
    ++i;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) {
      smallExponent = text[i] == L'-';
      plain.push_back(static_cast<char>(text[i++]));
    }
    const size_t exponentStart = i;
    for (; i < text.size() && IsDigit(text[i]); ++i)
      plain.push_back(static_cast<char>(text[i]));
    if (i == exponentStart)
      return TextRead::kNotANumber;
  }
  // Anything the scan did not consume spoils the number, as in "12abc" or "1 2".
  if (i != text.size())
    return TextRead::kNotANumber;

  const char* first = plain.data();
  const char* last = plain.data() + plain.size();
  if (whole) {
    uint64_t magnitude = 0;
    // 18446744073709551615 is the last value kept exact; one more fails here and is read again
    // below as a double.
    if (std::from_chars(first, last, magnitude).ec == std::errc()) {
      number->kind = TextNumber::kWhole;
      number->negative = negative;
      number->magnitude = magnitude;
      return TextRead::kNumber;
    }
    // Beyond 64 bits it is still a number, only no longer an exact one.
  }
  double real = 0;
  const std::from_chars_result read = std::from_chars(first, last, real);
  if (read.ec == std::errc::result_out_of_range) {
    if (!smallExponent)
      return TextRead::kTooLarge;
    real = 0;
  } else if (read.ec != std::errc() || read.ptr != last || std::isinf(real)) {
    return read.ec == std::errc() ? TextRead::kTooLarge : TextRead::kNotANumber;
  }
  number->kind = TextNumber::kReal;
  number->real = negative ? -real : real;
  return TextRead::kNumber;
}

// The output is written just when a word matches, so a false return leaves the caller's value
// alone.
bool ReadTruth(std::wstring_view text, bool* truth) {
  if (EqualsNoCase(text, L"TRUE") || EqualsNoCase(text, L"#TRUE#")) {
    *truth = true;
    return true;
  }
  if (EqualsNoCase(text, L"FALSE") || EqualsNoCase(text, L"#FALSE#")) {
    *truth = false;
    return true;
  }
  return false;
}

}  // namespace plat::variant
