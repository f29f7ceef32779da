/*
 * Feeds VariantChangeType two tables of cases, texts to four scalar types and then scalars to text
 * and to 32-bit integers, and hands Line a label and a result for each pair. Converted does every
 * conversion and folds its HRESULT and value into one string, with Value printing the member that
 * the result type selects. Labels are built from the table names, so renaming an entry changes the
 * key under which its result appears.
 */
#include "probe_output.h"

namespace reference {
namespace {

std::string Hex(unsigned long long value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "0x%llx", value);
  return buffer;
}

// The value of a converted variant in the type it was asked for.
std::string Value(const VARIANT& v) {
  switch (v.vt) {
    case VT_I4:
      return std::to_string(v.lVal);
    case VT_UI4:
      return std::to_string(v.ulVal);
    case VT_I8:
      return std::to_string(v.llVal);
    case VT_BOOL:
      return std::to_string(v.boolVal);
    case VT_BSTR:
      // A null BSTR and an empty one print differently, as "(null)" and as the escaped empty text.
      // Passing the stored length keeps text after an embedded NUL in the output.
      return v.bstrVal == nullptr ? "(null)" : Escaped(v.bstrVal, SysStringLen(v.bstrVal));
    default:
      return "vt=" + Number(v.vt);
  }
}

// The result code comes first and the value follows on success, so "42" to VT_I4 gives "0x0:42"
// and a type mismatch gives just "0x80020005". VariantClear runs on both paths, which is why out
// has to be initialised before the conversion.
std::string Converted(VARIANT& source, VARTYPE to) {
  VARIANT out;
  VariantInit(&out);
  HRESULT hr = VariantChangeType(&out, &source, 0, to);
  // HRESULT is signed: without the cast to DWORD a failure code would be sign-extended to 64 bits
  // and print with eight extra f digits.
  std::string line = Hex(static_cast<DWORD>(hr));
  if (SUCCEEDED(hr))
    line += ":" + Value(out);
  VariantClear(&out);
  return line;
}

}  // namespace

// Text as the fan service and the firmware's WMI methods hand it over, read as the numbers and
// truth values their callers ask for.
void VariantCases() {
  const struct {
    const char* name;
    const wchar_t* text;
  } texts[] = {
      {"plain", L"42"},
      {"leading-blank", L" 42"},
      {"trailing-blank", L"42 "},
      {"both-blanks", L"  42  "},
      {"leading-tab", L"\t42"},
      {"trailing-tab", L"42\t"},
      {"negative", L"-3"},
      {"negative-blanks", L" -3 "},
      {"blank-after-sign", L"- 3"},
      {"plus", L"+4"},
      {"trailing-sign", L"5-"},
      {"hex", L"&H1F"},
      {"hex-lower", L"&h1f"},
      {"hex-blanks", L" &H1F "},
      {"hex-all-ones", L"&HFFFFFFFF"},
      {"hex-long", L"&H100000000"},
      {"octal", L"&O17"},
      {"c-hex", L"0x1F"},
      {"thousands", L"1,000"},
      {"thousands-two", L"1,234,567"},
      {"thousands-odd", L"1,00"},
      {"leading-comma", L",5"},
      {"half", L"2.5"},
      {"half-odd", L"3.5"},
      {"exponent", L"1e3"},
      {"empty", L""},
      {"blank", L" "},
      {"word", L"abc"},
      {"number-word", L"12abc"},
      {"two-numbers", L"1 2"},
      {"true", L"True"},
      {"false", L"False"},
      {"true-lower", L"true"},
      {"true-hash", L"#TRUE#"},
      {"u32-max", L"4294967295"},
      {"u32-above", L"4294967296"},
      {"i32-min", L"-2147483648"},
      {"minus-one", L"-1"},
  };
  const struct {
    const char* name;
    VARTYPE vt;
  } targets[] = {{"i4", VT_I4}, {"ui4", VT_UI4}, {"i8", VT_I8}, {"bool", VT_BOOL}};
  for (const auto& text : texts) {
    VARIANT source;
    VariantInit(&source);
    source.vt = VT_BSTR;
    // The source owns this string through all four conversions, and VariantClear frees it after
    // the inner loop.
    source.bstrVal = SysAllocString(text.text);
    for (const auto& target : targets)
      Line(std::string("variant.text-to-") + target.name + "." + text.name,
           Converted(source, target.vt));
    VariantClear(&source);
  }

  // Values that WMI and the fan service answer, turned into text for the logs and the reports.
  VARIANT number;
  VariantInit(&number);
  const struct {
    const char* name;
    VARTYPE vt;
    long long value;
  } numbers[] = {
      {"i4", VT_I4, -5},          {"ui4", VT_UI4, 4000000000ll}, {"i8", VT_I8, -1234567890123ll},
      {"ui1", VT_UI1, 200},       {"i2", VT_I2, -300},           {"bool-true", VT_BOOL, -1},
      {"bool-false", VT_BOOL, 0},
  };
  for (const auto& n : numbers) {
    number.vt = n.vt;
    // The variant is reused from round to round, so the widest member is zeroed first; otherwise
    // the one byte written for ui1 would sit beside bytes left from the i8 value.
    number.llVal = 0;
    switch (n.vt) {
      case VT_I4:
        number.lVal = static_cast<LONG>(n.value);
        break;
      case VT_UI4:
        number.ulVal = static_cast<ULONG>(n.value);
        break;
      case VT_UI1:
        number.bVal = static_cast<BYTE>(n.value);
        break;
      // boolVal and iVal are both 16 bits wide and share their storage, so a truth value can be
      // written as a SHORT, with -1 for true.
      case VT_I2:
      case VT_BOOL:
        number.iVal = static_cast<SHORT>(n.value);
        break;
      default:
        number.llVal = n.value;
    }
    Line(std::string("variant.to-text.") + n.name, Converted(number, VT_BSTR));
    Line(std::string("variant.to-i4.") + n.name, Converted(number, VT_I4));
    Line(std::string("variant.to-ui4.") + n.name, Converted(number, VT_UI4));
  }
}

}  // namespace reference
